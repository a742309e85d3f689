// The JVM takes the last of repeated options and properties, so the list is ordered for the same ones to win
// as under `java`.
#include "JvmOptions.h"

#include <algorithm>

namespace zarn {

namespace {

constexpr const char* kClassPathProperty = "-Djava.class.path=";

}  // namespace

std::vector<std::string> jvmOptions(const LaunchPlan& plan, const std::optional<std::string>& classPathVariable,
                                    const std::function<std::string(const std::string&)>& expandClassPath) {
    std::vector<std::string> options;
    const bool jar = plan.mode == LaunchMode::Jar;
    const bool classPathGiven = std::any_of(plan.vmOptions.begin(), plan.vmOptions.end(),
                                            [](const VmOption& option) { return option.classPath; });
    // An option such as -version that ends the command line before any main class leaves nothing to launch:
    // `java` then has no "." for a class path and no command.
    const bool nothingToLaunch = plan.target.empty() && plan.actions.endLaunch();
    if (!jar && !classPathGiven) {
        const bool noDefault = plan.mode == LaunchMode::Module || plan.sourceVersion.has_value() || nothingToLaunch;
        const std::string fallback = noDefault ? "" : ".";
        options.push_back(kClassPathProperty + expandClassPath(classPathVariable.value_or(fallback)));
    }
    for (const VmOption& option : plan.vmOptions) {
        if (!option.classPath) {
            options.push_back(option.text);
        } else if (!jar) {
            options.push_back(kClassPathProperty + expandClassPath(option.text));
        }
    }
    if (plan.mode == LaunchMode::Source) {
        options.push_back("--add-modules=ALL-DEFAULT");
    }
    // The main class is recorded once it is known, as `java` records it: not before the JVM lists its settings.
    if (plan.mode == LaunchMode::Module) {
        options.push_back("-Djdk.module.main=" + splitModuleTarget(plan.target).first);
    }
    if (jar) {
        options.push_back(kClassPathProperty + plan.target);
    }
    if (!nothingToLaunch) {
        std::string command = plan.target;
        for (const auto& arg : plan.appArgs) {
            command += ' ';
            command += arg;
        }
        options.push_back("-Dsun.java.command=" + command);
    }
    options.push_back("-Dsun.java.launcher=SUN_STANDARD");
    return options;
}

}  // namespace zarn
