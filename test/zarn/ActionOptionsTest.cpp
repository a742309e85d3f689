// The options that ask `java` itself for an action, read as `java` reads them.
#include <gtest/gtest.h>

#include "ActionOptions.h"
#include "ParseSupport.h"

namespace zarn {
namespace {

// The launcher actions in one line, so that a case states all of them at once.
std::string describe(const LauncherActions& a) {
    static const char* const kFinal[] = {"none", "version", "fullversion", "help", "extrahelp"};
    return std::string("final=") + kFinal[static_cast<int>(a.final)] + (a.finalToStdout ? " to stdout" : "") +
           (a.showVersion ? " showversion" : "") + (a.versionToStdout ? " version-to-stdout" : "") +
           (a.showSettings ? " settings=" + *a.showSettings : "") + (a.listModules ? " list" : "") +
           (a.describeModule ? " describe=" + *a.describeModule : "") + (a.validateModules ? " validate" : "");
}

TEST(ActionOptions, AsJavaReadsThem) {
    const std::map<std::string, std::string> files = {{"opts", "-Dx=1 -version -Dy=2"}};
    const struct {
        Args args;
        std::string actions;
        Options vmOptions;
        std::string target;
    } cases[] = {
        // The version and help options end the options: nothing after them is read, not even a bad option.
        {{"-Xfoo", "-version", "-bogus", "Main"}, "final=version", {{"-Xfoo"}}, ""},
        {{"--version"}, "final=version to stdout version-to-stdout", {}, ""},
        {{"-fullversion", "Main"}, "final=fullversion", {}, ""},
        {{"--full-version"}, "final=fullversion to stdout", {}, ""},
        {{"-h", "-X"}, "final=help", {}, ""},
        {{"-?"}, "final=help", {}, ""},
        {{"-help"}, "final=help", {}, ""},
        {{"--help", "-version"}, "final=help to stdout", {}, ""},
        {{"-X", "--help"}, "final=extrahelp", {}, ""},
        {{"--help-extra"}, "final=extrahelp to stdout", {}, ""},
        {{"@opts", "Main"}, "final=version", {{"-Dx=1"}}, ""},
        // Any "--" form sends the one version text to standard output.
        {{"--show-version", "-version"}, "final=version showversion version-to-stdout", {}, ""},
        {{"-showversion", "--show-version", "Main"}, "final=none showversion version-to-stdout", {}, "Main"},
        {{"-showversion", "Main", "-version"}, "final=none showversion", {}, "Main"},
        // The last -XshowSettings counts, whole; the others keep the parse going.
        {{"-XshowSettings:vm", "-XshowSettings", "Main"}, "final=none settings=-XshowSettings", {}, "Main"},
        {{"-XshowSettings:bogus", "Main"}, "final=none settings=-XshowSettings:bogus", {}, "Main"},
        // Module listings need no main class; the last module to describe counts.
        {{"--list-modules"}, "final=none list", {}, ""},
        {{"-d", "m", "--describe-module=n", "-Dz=1"}, "final=none describe=n", {{"-Dz=1"}}, ""},
        {{"--describe-module="}, "final=none describe=", {}, ""},
        {{"--validate-modules"}, "final=none validate", {{"-Djdk.module.validation=true"}}, ""},
        {{"Main", "-version", "--list-modules"}, "final=none", {}, "Main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const ParsedCommandLine parsed = parse(c.args, std::nullopt, files);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.actions, describe(parsed.plan.actions));
        EXPECT_EQ(c.vmOptions, parsed.plan.vmOptions);
        EXPECT_EQ(c.target, parsed.plan.target);
    }
}

TEST(ActionOptions, JdkJavaOptionsMayHoldTheActionsThatLeaveTheMainClassAlone) {
    const ParsedCommandLine parsed =
        parse({"-cp", ".", "Main"}, "-showversion --list-modules -XshowSettings:vm --validate-modules");
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ("final=none showversion settings=-XshowSettings:vm list validate", describe(parsed.plan.actions));
    EXPECT_EQ("Main", parsed.plan.target);
}

}  // namespace
}  // namespace zarn
