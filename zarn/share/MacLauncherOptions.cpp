/*
 * Recognises the Mac launcher options one argument at a time and turns them into environment
 * variables for this process. A later -Xdock value replaces an earlier one. The variables carry
 * the process id as a suffix, and exporting them overwrites any value already set.
 */
#include "MacLauncherOptions.h"

#include <stdlib.h>
#include <unistd.h>

namespace zarn {

namespace {

bool takeValue(const std::string& arg, const std::string& prefix, std::optional<std::string>& value) {
    // An argument shorter than the prefix compares unequal and is not taken.
    if (arg.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // The value may be empty: "-Xdock:name=" gives an empty dock name.
    value = arg.substr(prefix.size());
    return true;
}

}  // namespace

bool takeMacLauncherOption(const std::string& arg, MacLauncherOptions& options) {
    if (arg == "-XstartOnFirstThread") {
        options.startOnFirstThread = true;
        return true;
    }
    return takeValue(arg, "-Xdock:name=", options.dockName) || takeValue(arg, "-Xdock:icon=", options.dockIcon);
}

std::vector<std::pair<std::string, std::string>> macLauncherEnvironment(const MacLauncherOptions& options, long pid) {
    // For pid 4021 with -XstartOnFirstThread this gives JAVA_STARTED_ON_FIRST_THREAD_4021=1.
    const std::string suffix = "_" + std::to_string(pid);
    std::vector<std::pair<std::string, std::string>> variables;
    if (options.startOnFirstThread) {
        variables.emplace_back("JAVA_STARTED_ON_FIRST_THREAD" + suffix, "1");
    }
    if (options.dockName) {
        variables.emplace_back("APP_NAME" + suffix, *options.dockName);
    }
    if (options.dockIcon) {
        variables.emplace_back("APP_ICON" + suffix, *options.dockIcon);
    }
    return variables;
}

void exportMacLauncherEnvironment(const MacLauncherOptions& options) {
    for (const auto& [name, value] : macLauncherEnvironment(options, static_cast<long>(getpid()))) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace zarn
