// The Mac's own launcher options: where Java's main thread runs, and what the Dock shows for the application.
// They are the launcher's, not the JVM's: the Dock name and icon reach AWT and the splash screen through
// environment variables named after the process, and AWT learns from another that Java's main thread is the
// process's first thread, so that it does not wait for that thread to run the event loop.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

struct MacLauncherOptions {
    /// -XstartOnFirstThread: Java's main thread is the process's first thread, and no event loop runs there.
    bool startOnFirstThread = false;
    /// The last -Xdock:name= value.
    std::optional<std::string> dockName;
    /// The last -Xdock:icon= value.
    std::optional<std::string> dockIcon;

    bool operator==(const MacLauncherOptions& other) const {
        return startOnFirstThread == other.startOnFirstThread && dockName == other.dockName &&
               dockIcon == other.dockIcon;
    }
};

/// Takes `arg` into `options` when it is one of the Mac's launcher options; returns false, leaving `options`
/// alone, for any other argument (other -Xdock: forms included, which are left for the JVM to refuse).
bool takeMacLauncherOption(const std::string& arg, MacLauncherOptions& options);

/// The environment variables that stand for `options` in the process `pid`, as name and value:
/// JAVA_STARTED_ON_FIRST_THREAD_<pid>=1, APP_NAME_<pid> and APP_ICON_<pid>, each only when asked for.
std::vector<std::pair<std::string, std::string>> macLauncherEnvironment(const MacLauncherOptions& options, long pid);

/// Sets the variables of `macLauncherEnvironment` for this process. Call before the splash screen and the JVM
/// start: both read them.
void exportMacLauncherEnvironment(const MacLauncherOptions& options);

}  // namespace zarn
