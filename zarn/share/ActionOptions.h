// The options that ask `java` itself to do something once the JVM exists (show its settings, a version, a help
// text, the modules) and the record of what they asked, which LauncherActions.cpp carries out.
#pragma once

#include <optional>
#include <string>

namespace zarn {

struct LaunchPlan;

/// What `java` does itself once the JVM exists, before the application or in its place.
struct LauncherActions {
    /// An option that ends the options and the launch: what follows it, the main class included, is never read.
    enum class Final {
        None,
        Version,      ///< -version / --version
        FullVersion,  ///< -fullversion / --full-version: needs none of the command line's JVM options
        Help,         ///< -help, -h, -? / --help
        ExtraHelp,    ///< -X / --help-extra
    };
    Final final = Final::None;
    /// The final option was its "--" form, which prints to standard output instead of standard error.
    bool finalToStdout = false;
    /// -showversion / --show-version: the version before the application.
    bool showVersion = false;
    /// Any --version or --show-version: the version, printed once, goes to standard output.
    bool versionToStdout = false;
    /// The last -XshowSettings[:...] option, whole, for the runtime to read.
    std::optional<std::string> showSettings;
    /// --list-modules; --describe-module's value; --validate-modules. Each ends the launch when reached.
    bool listModules = false;
    std::optional<std::string> describeModule;
    bool validateModules = false;

    /// True when something ends the launch before the application.
    bool endLaunch() const { return final != Final::None || listModules || describeModule || validateModules; }
};

/// Records `arg` in `actions` when it is an option that ends the options and the launch (-version, -fullversion,
/// -help, -h, -?, -X and their "--" forms); false for any other argument.
bool takeFinalOption(const std::string& arg, LauncherActions& actions);

/// Records `arg` in `plan.actions` when it asks for an action and leaves the parse going (-showversion,
/// --show-version, --list-modules, --validate-modules, -XshowSettings[:...], --describe-module=...), adding to
/// `plan.vmOptions` what the runtime needs to learn of it; false for any other argument.
bool takeActionOption(const std::string& arg, LaunchPlan& plan);

}  // namespace zarn
