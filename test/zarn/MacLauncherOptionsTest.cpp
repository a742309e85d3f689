// The Mac's launcher options: taken by the launcher where the system has them, handed to the JVM elsewhere.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "MacLauncherOptions.h"

namespace zarn {
namespace {

using Args = std::vector<std::string>;

// Parses `args` with the Mac launcher options on or off, with `env` as JDK_JAVA_OPTIONS. A parse
// error is reported, but the plan is still returned so that the remaining checks run.
LaunchPlan plan(const Args& args, bool macLauncherOptions, std::optional<std::string> env = std::nullopt) {
    CommandLineInput input;
    input.args = args;
    input.jdkJavaOptions = std::move(env);
    input.macLauncherOptions = macLauncherOptions;
    const ParsedCommandLine parsed = parseCommandLine(input);
    EXPECT_EQ("", parsed.error);
    return parsed.plan;
}

// Builds the expected options in the order first thread, dock name, dock icon.
MacLauncherOptions mac(bool firstThread, std::optional<std::string> name, std::optional<std::string> icon) {
    return MacLauncherOptions{firstThread, std::move(name), std::move(icon)};
}

// Each case is parsed twice. With the options on, only the exact forms are taken and the rest stay
// VM options. With them off, nothing is taken and every argument before the main class goes to the
// JVM as written.
TEST(MacLauncherOptions, TakenByTheLauncherOnlyWhereTheSystemHasThem) {
    const struct {
        Args args;
        MacLauncherOptions taken;
        std::vector<VmOption> vmOptionsWhenTaken;
    } cases[] = {
        {{"-XstartOnFirstThread", "Main"}, mac(true, std::nullopt, std::nullopt), {}},
        {{"-Xdock:name=My App", "-Xdock:icon=/a b/i.icns", "-Xmx1g", "Main"},
         mac(false, "My App", "/a b/i.icns"),
         {{"-Xmx1g"}}},
        // The last value wins; an empty one is a value.
        {{"-Xdock:name=first", "-Xdock:name=", "Main"}, mac(false, "", std::nullopt), {}},
        // Other -Xdock: forms and near misses are not the launcher's: the JVM refuses them.
        {{"-Xdock:name", "-Xdock:title=x", "-XstartOnFirstThread=1", "-xstartonfirstthread", "Main"},
         mac(false, std::nullopt, std::nullopt),
         {{"-Xdock:name"}, {"-Xdock:title=x"}, {"-XstartOnFirstThread=1"}, {"-xstartonfirstthread"}}},
        // After the main class they are the program's.
        {{"Main", "-XstartOnFirstThread", "-Xdock:name=x"}, mac(false, std::nullopt, std::nullopt), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const LaunchPlan taken = plan(c.args, true);
        EXPECT_EQ(c.taken, taken.mac);
        EXPECT_EQ(c.vmOptionsWhenTaken, taken.vmOptions);

        const LaunchPlan handedOn = plan(c.args, false);
        EXPECT_EQ(MacLauncherOptions{}, handedOn.mac);
        // In every case each argument before "Main" is an option, so the expected list is the
        // arguments up to it. With "Main" first, as in the last case, the list is empty.
        std::vector<VmOption> allOptions;
        for (const auto& arg : c.args) {
            if (arg == "Main") {
                break;
            }
            allOptions.push_back(VmOption{arg});
        }
        EXPECT_EQ(allOptions, handedOn.vmOptions);
    }
}

TEST(MacLauncherOptions, ReadFromJdkJavaOptionsToo) {
    // The single quotes keep "-Xdock:name=From Env" one option despite its space.
    const LaunchPlan taken = plan({"Main"}, true, "-XstartOnFirstThread '-Xdock:name=From Env'");
    EXPECT_EQ(mac(true, "From Env", std::nullopt), taken.mac);
    EXPECT_TRUE(taken.vmOptions.empty());
}

// The second argument is the process number appended to each name. The first-thread flag gives "1"
// only when it is set, and an icon of "" still gives its variable. Options with nothing set give
// no variables at all.
TEST(MacLauncherOptions, EnvironmentVariablesNamedAfterTheProcess) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Variables{}, macLauncherEnvironment(MacLauncherOptions{}, 42));
    EXPECT_EQ((Variables{{"JAVA_STARTED_ON_FIRST_THREAD_42", "1"}, {"APP_NAME_42", "My App"}, {"APP_ICON_42", ""}}),
              macLauncherEnvironment(mac(true, "My App", ""), 42));
    EXPECT_EQ((Variables{{"APP_ICON_7", "/i.icns"}}), macLauncherEnvironment(mac(false, std::nullopt, "/i.icns"), 7));
}

}  // namespace
}  // namespace zarn
