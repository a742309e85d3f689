// Recognising the action options; what each action prints is LauncherActions.cpp's.
#include "ActionOptions.h"

#include <algorithm>
#include <iterator>

#include "CommandLine.h"

namespace zarn {

namespace {

// Options that end the options, and the launch once the JVM has done what they ask.
struct FinalOption {
    const char* name;
    LauncherActions::Final action;
    bool toStdout;
};

constexpr FinalOption kFinalOptions[] = {
    {"-version", LauncherActions::Final::Version, false},
    {"--version", LauncherActions::Final::Version, true},
    {"-fullversion", LauncherActions::Final::FullVersion, false},
    {"--full-version", LauncherActions::Final::FullVersion, true},
    {"-help", LauncherActions::Final::Help, false},
    {"-h", LauncherActions::Final::Help, false},
    {"-?", LauncherActions::Final::Help, false},
    {"--help", LauncherActions::Final::Help, true},
    {"-X", LauncherActions::Final::ExtraHelp, false},
    {"--help-extra", LauncherActions::Final::ExtraHelp, true},
};

// Action options that take no value: some only mark what to do once the JVM exists, some also become the
// system property through which the runtime learns of them.
struct ActionFlag {
    const char* name;
    void (*apply)(LaunchPlan&);
};

constexpr ActionFlag kActionFlags[] = {
    {"-showversion", [](LaunchPlan& plan) { plan.actions.showVersion = true; }},
    {"--show-version",
     [](LaunchPlan& plan) {
         plan.actions.showVersion = true;
         plan.actions.versionToStdout = true;
     }},
    {"--list-modules", [](LaunchPlan& plan) { plan.actions.listModules = true; }},
    {"--validate-modules",
     [](LaunchPlan& plan) {
         plan.actions.validateModules = true;
         plan.vmOptions.push_back(VmOption{"-Djdk.module.validation=true"});
     }},
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

bool takeFinalOption(const std::string& arg, LauncherActions& actions) {
    const auto* final = std::find_if(std::begin(kFinalOptions), std::end(kFinalOptions),
                                     [&](const FinalOption& option) { return arg == option.name; });
    if (final == std::end(kFinalOptions)) {
        return false;
    }
    actions.final = final->action;
    actions.finalToStdout = final->toStdout;
    actions.versionToStdout |= final->action == LauncherActions::Final::Version && final->toStdout;
    return true;
}

bool takeActionOption(const std::string& arg, LaunchPlan& plan) {
    const auto* flag = std::find_if(std::begin(kActionFlags), std::end(kActionFlags),
                                    [&](const ActionFlag& option) { return arg == option.name; });
    if (flag != std::end(kActionFlags)) {
        flag->apply(plan);
    } else if (startsWith(arg, "--describe-module=")) {
        plan.actions.describeModule = arg.substr(18);
    } else if (arg == "-XshowSettings" || startsWith(arg, "-XshowSettings:")) {
        plan.actions.showSettings = arg;
    } else {
        return false;
    }
    return true;
}

}  // namespace zarn
