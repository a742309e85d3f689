// Real launches through the runtime library: the driver plays the launcher (main → ZARN_Launch → thread →
// main again → nested ZARN_Launch), and where `java` of the same runtime can run the same arguments, its
// output and exit status are what we must produce.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;

namespace {

std::string runtimeHome() {
    const char* home = std::getenv("ZARN_TEST_RUNTIME");
    return home != nullptr ? home : "";
}

int runtimeFeature() {
    std::ifstream release(runtimeHome() + "/release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("JAVA_VERSION=\"", 0) == 0) {
            return std::atoi(line.c_str() + 14);
        }
    }
    return 0;
}

// Under the sanitizers the JVM's own signal use and its never-freed memory must be left alone.
const std::map<std::string, std::optional<std::string>> kJvmFriendlyEnvironment = {
    {"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allow_user_segv_handler=1"},
    {"LC_ALL", "C.UTF-8"},
    {"CORVANE_DEBUG", std::nullopt},
    {"JDK_JAVA_OPTIONS", std::nullopt},
    {"JAVA_TOOL_OPTIONS", std::nullopt},
    {"_JAVA_OPTIONS", std::nullopt},
    {"CLASSPATH", std::nullopt},
    {"ZARN_DRIVER_TRACE", std::nullopt},
};

// Every JVM of these tests, ours and `java`, keeps its performance counters in its own memory. Their file would be
// /tmp/hsperfdata_<user>/<process ID>, and a JVM of another PID namespace on the same /tmp (a container) may hold the
// file of the same number: the JVM then warns of it on standard output, on one side of a comparison only.
constexpr const char* kOwnPerfMemory = "-XX:+PerfDisableSharedMem";

class JvmLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(runtimeHome().empty()) << "ZARN_TEST_RUNTIME names the runtime image to test";
        ASSERT_TRUE(std::filesystem::exists(runtimeHome() + "/lib/libzarn.dylib"));
    }

    static ProcessOptions options(const std::map<std::string, std::string>& extra = {}) {
        ProcessOptions result;
        result.env = kJvmFriendlyEnvironment;
        for (const auto& [name, value] : extra) {
            result.env[name] = value;
        }
        result.cwd = ZARN_TEST_APPS;
        return result;
    }

    /// Starts the driver with the library at `library` (the runtime's lib/libzarn.dylib by default).
    static ProcessResult launch(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}, const std::string& library = "") {
        auto opts = options(env);
        opts.env["ZARN_DRIVER_LIBRARY"] = library.empty() ? runtimeHome() + "/lib/libzarn.dylib" : library;
        return runJvm(ZARN_TEST_DRIVER, args, opts);
    }

    static ProcessResult java(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {}) {
        return runJvm(runtimeHome() + "/bin/java", args, options(env));
    }

    /// Runs `program` (the driver or `java`) with the options every JVM here gets, then `args`; when `through`
    /// is given, it runs that command instead, with the program and its arguments after its own.
    static ProcessResult runJvm(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& opts, const std::vector<std::string>& through = {}) {
        std::vector<std::string> argv = {kOwnPerfMemory};
        argv.insert(argv.end(), args.begin(), args.end());
        if (through.empty()) {
            return runProcess(program, argv, opts);
        }
        std::vector<std::string> wrapped(through.begin() + 1, through.end());
        wrapped.push_back(program);
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return runProcess(through.front(), wrapped, opts);
    }

    /// The runtime's own default stack size of a Java thread, in bytes, as its flags tell it.
    static std::size_t runtimeDefaultStackSize() {
        const ProcessResult flags = java({"-XX:+PrintFlagsFinal", "-version"});
        for (const std::string& line : testsupport::splitLines(flags.out)) {
            std::istringstream fields(line);
            std::string type, name, equals;
            std::size_t kilobytes = 0;
            if (fields >> type >> name >> equals >> kilobytes && name == "ThreadStackSize") {
                return kilobytes * 1024;
            }
        }
        ADD_FAILURE() << "no ThreadStackSize in " << flags.out;
        return 0;
    }

    static void expectSameAsJava(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env = {}) {
        const ProcessResult ours = launch(args, env);
        const ProcessResult theirs = java(args, env);
        EXPECT_EQ(theirs.out, ours.out);
        EXPECT_EQ(theirs.err, ours.err);
        EXPECT_EQ(theirs.exitCode, ours.exitCode);
    }
};

std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

TEST_F(JvmLaunch, ClassPathApplicationGetsItsOptionsAndArgumentsAsWithJava) {
    const std::vector<std::string> args = {
        "-Dprobe.option=with space", "-cp", "classes", "probe.Probe", "args", "two words", "naïve",
        "\xF0\x9F\x98\x80",          "",    "-cp"};
    const ProcessResult ours = launch(args);
    EXPECT_EQ(0, ours.exitCode) << ours.err;
    EXPECT_EQ(
        "command=probe.Probe args two words naïve \xF0\x9F\x98\x80  -cp\n"
        "launcher=SUN_STANDARD\n"
        "option=with space\n"
        "thread=main\n"
        "arg=[two words] 74 77 6f 20 77 6f 72 64 73\n"
        "arg=[naïve] 6e 61 ef 76 65\n"
        "arg=[\xF0\x9F\x98\x80] 1f600\n"
        "arg=[]\n"
        "arg=[-cp] 2d 63 70\n",
        ours.out);
    EXPECT_EQ("", ours.err);
    expectSameAsJava(args);
}

TEST_F(JvmLaunch, BytesThatAreNotUtf8AreDecodedAsJavaDecodesThem) {
    expectSameAsJava({"-cp", "classes", "probe.Probe", "args", "bad\xFF\xFE", "\xC3"});
    expectSameAsJava({"-cp", "classes", "probe.Probe", "args", "latin1 \xE9"}, {{"LC_ALL", "C"}});
}

TEST_F(JvmLaunch, ModuleApplicationsStartWithAndWithoutAClass) {
    const std::vector<std::vector<std::string>> cases = {
        {"-p", "mods", "-m", "demo.app", "a b", "c"},
        {"--module-path", "mods", "--module", "demo.app/demo.app.Other", "x"},
        {"--module-path=mods", "--module=demo.app"},
        {"-p", "mods", "--add-modules", "demo.plain", "-m", "demo.app/demo.app.Other"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(join(args));
        expectSameAsJava(args);
    }
    const ProcessResult ours = launch(cases[0]);
    EXPECT_EQ(0, ours.exitCode);
    EXPECT_EQ("Main in module demo.app\ncommand=demo.app a b c\nmain.class=demo.app.Main\nargs=a b|c\n", ours.out);
}

TEST_F(JvmLaunch, JarApplicationHonoursClassPathAndAddOpensOfItsManifest) {
    const std::vector<std::string> args = {"-cp", "ignored/by/-jar", "-jar", "app.jar", "one", "two"};
    const ProcessResult ours = launch(args);
    EXPECT_EQ(0, ours.exitCode) << ours.err;
    EXPECT_EQ(
        "hello from dep.jar\njava.lang is open: true\ncommand=app.jar one two\nclass.path=app.jar\n"
        "args=one|two\n",
        ours.out);
    EXPECT_EQ("", ours.err);
    expectSameAsJava(args);
    // Enable-Native-Access: refused values are told apart from ALL-UNNAMED only by runtimes that know it.
    expectSameAsJava({"-jar", "native-allowed.jar", "args", "x"});
}

TEST_F(JvmLaunch, ExitStatusOfSystemExitIsTheProcessStatus) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"-cp", "classes", "probe.Probe", "exit", "3"}, 3, "exiting with 3\n"},
        {{"-cp", "classes", "probe.Probe", "exit-thread", "4"}, 4, "exiting with 4 from exiter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(join(c.args));
        const ProcessResult ours = launch(c.args);
        EXPECT_EQ(c.status, ours.exitCode);
        EXPECT_EQ(c.out, ours.out);
        EXPECT_EQ("", ours.err);
        expectSameAsJava(c.args);
    }
}

#if defined(__linux__)
// The shell takes, in its own process, the lock of the performance-data file that the JVM names after that process's
// ID (as a JVM of another PID namespace with the same number holds it on a shared /tmp), then becomes the JVM.
TEST_F(JvmLaunch, PerfDataFileHeldByAnotherJvmChangesNothing) {
    const std::vector<std::string> holder = {
        "/bin/sh", "-c", R"(d=/tmp/hsperfdata_$(id -un) && mkdir -p "$d" && exec 9>"$d/$$" && flock 9 && exec "$@")",
        "sh"};
    const std::vector<std::string> args = {"-cp", "classes", "probe.Probe", "exit", "0"};
    auto opts = options();
    opts.env["ZARN_DRIVER_LIBRARY"] = runtimeHome() + "/lib/libzarn.dylib";
    const ProcessResult ours = runJvm(ZARN_TEST_DRIVER, args, opts, holder);
    const ProcessResult theirs = runJvm(runtimeHome() + "/bin/java", args, opts, holder);
    EXPECT_EQ("exiting with 0\n", ours.out);
    EXPECT_EQ("", ours.err);
    EXPECT_EQ(theirs.out, ours.out);
    EXPECT_EQ(theirs.err, ours.err);
}
#endif

TEST_F(JvmLaunch, NonDaemonThreadOutlivesMain) {
    const ProcessResult ours = launch({"-cp", "classes", "probe.Probe", "thread"});
    EXPECT_EQ(0, ours.exitCode);
    EXPECT_EQ("main done\nworker done\n", ours.out);
}

TEST_F(JvmLaunch, FailuresReadAndEndAsWithJava) {
    const std::vector<std::vector<std::string>> cases = {
        {"-cp", "classes", "probe.Missing"},
        {"-cp", "classes", "probe/Missing", "arg"},
        {"-cp", "classes", "probe.NoMain"},
        {"-cp", "classes", "probe.BadInit"},
        {"-cp", "classes", "probe.Probe", "throw"},
        {"-cp", "classes", "probe.Probe", "handler"},
        {"-cp", "classes", "probe.Probe", "stack", "200000"},
        {"-p", "mods", "-m", "demo.plain"},
        {"-p", "mods", "-m", "demo.app/demo.app.Missing"},
        {"-jar", "missing.jar"},
        {"-jar", "classes/probe/Probe.class"},
        {"-jar", "lib/dep.jar"},
        {"-jar", "native-refused.jar"},
        {"-Xunknown", "-cp", "classes", "probe.Probe"},
        {"-cp"},
        {"-cp", "classes", "-p"},
        {"-cp", "classes", "--add-opens"},
        {"-cp", "classes", "-m"},
        {"@no-such-file", "probe.Probe"},
        {"-Xss18446744073709551615", "-cp", "classes", "probe.Probe"},
        {"-Xss17179869184g", "-cp", "classes", "probe.Probe"},
        {"-Xss1025m", "-cp", "classes", "probe.Probe"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(join(args));
        expectSameAsJava(args);
    }
}

// The driver's trace lines of the entries that returned, from its standard error.
std::string entryReturns(const std::string& err) {
    std::string entries;
    for (const auto& line : testsupport::splitLines(err)) {
        if (line.rfind("driver: entry", 0) == 0 && line.find(" returns ") != std::string::npos) {
            entries += line + "\n";
        }
    }
    return entries;
}

// Arguments, and the trace lines of the entries that return (`entryReturns`).
struct EntryCase {
    std::vector<std::string> args;
    const char* entries;
};

// The launcher adds a line for every entry that returns non-zero: a failed launch comes back once, from the
// first entry; an application that failed ends the process inside the first entry, as `java` ends.
TEST_F(JvmLaunch, EachEntryReturnsWhatTheLauncherMustReport) {
    const EntryCase cases[] = {
        {{"-cp", "classes", "probe.Probe", "throw"}, "driver: entry 2 returns 0\n"},
        {{"-cp", "classes", "probe.BadInit"}, "driver: entry 2 returns 0\n"},
        {{"-cp", "classes", "probe.Missing"}, "driver: entry 2 returns 0\ndriver: entry 1 returns 1\n"},
        {{"-Xunknown", "-cp", "classes", "probe.Probe"}, "driver: entry 2 returns 0\ndriver: entry 1 returns 1\n"},
        {{"-cp", "classes", "probe.Probe", "thread"}, "driver: entry 2 returns 0\ndriver: entry 1 returns 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(join(c.args));
        const ProcessResult ours = launch(c.args, {{"ZARN_DRIVER_TRACE", "1"}});
        const ProcessResult theirs = java(c.args);
        EXPECT_EQ(theirs.exitCode, ours.exitCode);
        EXPECT_EQ(c.entries, entryReturns(ours.err)) << ours.err;
    }
}

TEST_F(JvmLaunch, MainMethodRulesFollowTheRuntime) {
    expectSameAsJava({"-cp", "classes", "probe.NotStatic"});
    expectSameAsJava({"-cp", "classes", "--dry-run", "probe.Probe", "throw"});
    expectSameAsJava({"-cp", "classes", "--dry-run", "probe.NoMain"});
    const std::string instanceClasses =
        std::string(ZARN_TEST_BINARY_DIR) + "/instance" + std::to_string(runtimeFeature());
    if (runtimeFeature() < 25) {
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(instanceClasses));
    const ProcessResult ours = launch({"-cp", instanceClasses, "inst.NoArgs"});
    EXPECT_EQ("instance main() ran\n", ours.out);
    expectSameAsJava({"-cp", instanceClasses, "inst.NoArgs"});
    expectSameAsJava({"-cp", instanceClasses, "inst.PrivateConstructor"});
}

// The test runtime has java.base alone: no java.sql for the signatures, no java.instrument for the agent.
TEST_F(JvmLaunch, MissingModulesMatterOnlyWhereTheyMatterToJava) {
    const ProcessResult ours = launch({"-cp", "classes", "probe.OtherSignatures"});
    EXPECT_EQ("main ran without java.sql\n", ours.out);
    EXPECT_EQ("", ours.err);
    expectSameAsJava({"-cp", "classes", "probe.OtherSignatures"});

    // `java -jar` passes over an agent it cannot start without java.instrument, in silence.
    const ProcessResult agent = launch({"-jar", "agent.jar", "classpath"});
    EXPECT_EQ("class.path=agent.jar\n", agent.out);
    expectSameAsJava({"-jar", "agent.jar", "classpath"});

    if (runtimeFeature() < 25) {
        return;
    }
    // Without a public main(String[]), java searches every method of the class, and so must we.
    const std::string instanceClasses =
        std::string(ZARN_TEST_BINARY_DIR) + "/instance" + std::to_string(runtimeFeature());
    const ProcessResult instance = launch({"-cp", instanceClasses, "inst.OtherSignatures"});
    EXPECT_EQ(
        "Error: Unable to initialize main class inst.OtherSignatures\n"
        "Caused by: java.lang.NoClassDefFoundError: java/sql/Connection\n",
        instance.err);
    expectSameAsJava({"-cp", instanceClasses, "inst.OtherSignatures"});
}

TEST_F(JvmLaunch, ArgumentFilesAndJdkJavaOptionsExpandAsWithJava) {
    testsupport::TempDir dir("zarn-argfile");
    testsupport::writeFile(dir / "options",
                           "# the class path\n-cp classes\n\"-Dprobe.option=from file\" probe.Probe\n"
                           "args 'quoted arg' @not-expanded\n");
    const std::vector<std::string> args = {"@" + (dir / "options"), "last"};
    const ProcessResult ours = launch(args, {{"JDK_JAVA_OPTIONS", "-Dprobe.option=env '-Dother=x y'"}});
    EXPECT_EQ(0, ours.exitCode);
    EXPECT_EQ("NOTE: Picked up JDK_JAVA_OPTIONS: -Dprobe.option=env '-Dother=x y'\n", ours.err);
    EXPECT_EQ(
        "command=probe.Probe args quoted arg @not-expanded last\nlauncher=SUN_STANDARD\n"
        "option=from file\nthread=main\narg=[quoted arg] 71 75 6f 74 65 64 20 61 72 67\n"
        "arg=[@not-expanded] 40 6e 6f 74 2d 65 78 70 61 6e 64 65 64\narg=[last] 6c 61 73 74\n",
        ours.out);
    expectSameAsJava(args, {{"JDK_JAVA_OPTIONS", "-Dprobe.option=env '-Dother=x y'"}});
    expectSameAsJava({"-cp", "classes", "probe.Probe"}, {{"JDK_JAVA_OPTIONS", "-jar app.jar"}});
    expectSameAsJava({"-cp", "classes", "probe.Probe"}, {{"JDK_JAVA_OPTIONS", "probe.Probe"}});
    expectSameAsJava({"-cp", "classes", "probe.Probe"}, {{"JDK_JAVA_OPTIONS", "-Dx=\"open"}});
}

TEST_F(JvmLaunch, ClassPathWildcardsAndTheClasspathVariableAsWithJava) {
    expectSameAsJava({"-cp", "lib/*:classes", "probe.Probe", "classpath"});
    expectSameAsJava({"probe.Probe", "classpath"}, {{"CLASSPATH", "classes:lib/*"}});
    expectSameAsJava({"-p", "mods", "-m", "demo.app"}, {{"CLASSPATH", "classes"}});
}

// The properties the JVM starts with, as -XshowSettings:properties lists them before anything runs: a main class
// named with its module is not among them yet, and an option that ends the command line before any main class
// leaves no command and no "." class path.
TEST_F(JvmLaunch, PropertyListingAsWithJava) {
    // Under the sanitizers their shadow memory, not the launch, decides how the JVM compresses its pointers.
    const auto normalised = [](const std::string& text) {
        std::string kept;
        for (const auto& line : testsupport::splitLines(text)) {
            if (line.find("java.vm.compressedOopsMode = ") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    const std::vector<std::vector<std::string>> cases = {
        {"-XshowSettings:properties", "-p", "mods", "-m", "demo.app/demo.app.Other"},
        {"-XshowSettings:properties", "-version"},
        {"-XshowSettings:properties", "--list-modules"},
        {"-XshowSettings:properties", "-help", "probe.Probe"},
        {"-XshowSettings:properties", "-cp", "classes", "-version"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(join(args));
        const ProcessResult ours = launch(args);
        const ProcessResult theirs = java(args);
        EXPECT_EQ(normalised(theirs.out), normalised(ours.out));
        EXPECT_EQ(normalised(theirs.err), normalised(ours.err));
        EXPECT_EQ(theirs.exitCode, ours.exitCode);
    }
}

TEST_F(JvmLaunch, AnArgumentFileIsReadOnceAsJavaReadsIt) {
    // A pipe gives its content to one reading only: the first entry, which needs -Xss for the thread it
    // starts, and the launch must both see what the one reading gave.
    const std::vector<std::string> args = {"@/dev/stdin", "last"};
    ProcessOptions opts = options({{"ZARN_DRIVER_TRACE", "1"}});
    opts.input = "-Xss2m -cp classes probe.Probe args 'from stdin'\n";
    opts.env["ZARN_DRIVER_LIBRARY"] = runtimeHome() + "/lib/libzarn.dylib";
    const ProcessResult ours = runProcess(ZARN_TEST_DRIVER, args, opts);
    EXPECT_EQ(
        "command=probe.Probe args from stdin last\nlauncher=SUN_STANDARD\noption=null\nthread=main\n"
        "arg=[from stdin] 66 72 6f 6d 20 73 74 64 69 6e\narg=[last] 6c 61 73 74\n",
        ours.out);
    EXPECT_EQ(
        "driver: entry 1\ndriver: entry 2\ndriver: stack 2097152\ndriver: entry 2 returns 0\n"
        "driver: entry 1 returns 0\n",
        ours.err);
    EXPECT_EQ(0, ours.exitCode);

    opts.env.erase("ZARN_DRIVER_TRACE");
    const ProcessResult theirs = runProcess(runtimeHome() + "/bin/java", args, opts);
    EXPECT_EQ(theirs.out, ours.out);
    EXPECT_EQ(0, theirs.exitCode);
}

TEST_F(JvmLaunch, MainThreadStackIsTheXssSize) {
    const ProcessResult byDefault =
        launch({"-cp", "classes", "probe.Probe", "exit", "0"}, {{"ZARN_DRIVER_TRACE", "1"}});
    // System.exit ends the process inside the nested entry: neither entry returns. Without -Xss the thread gets
    // what the runtime gives its threads by default (2 MiB on Apple silicon, 1 MiB on x86-64).
    EXPECT_EQ("driver: entry 1\ndriver: entry 2\ndriver: stack " + std::to_string(runtimeDefaultStackSize()) + "\n",
              byDefault.err);

    const ProcessResult large =
        launch({"-Xss16m", "-cp", "classes", "probe.Probe", "stack", "200000"}, {{"ZARN_DRIVER_TRACE", "1"}});
    EXPECT_EQ(0, large.exitCode);
    EXPECT_EQ("depth reached 200000\n", large.out);
    EXPECT_EQ(
        "driver: entry 1\ndriver: entry 2\ndriver: stack 16777216\ndriver: entry 2 returns 0\n"
        "driver: entry 1 returns 0\n",
        large.err);
    expectSameAsJava({"-Xss16m", "-cp", "classes", "probe.Probe", "stack", "200000"});
}

TEST_F(JvmLaunch, DebugLinesOnlyWithCorvaneDebugExactlyTrue) {
    const std::vector<std::string> args = {"-splash:splash.png", "-cp", "classes", "probe.Probe", "exit", "0"};
    for (const char* value : {"TRUE", "1", "true "}) {
        SCOPED_TRACE(value);
        const ProcessResult quiet = launch(args, {{"CORVANE_DEBUG", value}, {"DISPLAY", ""}});
        EXPECT_EQ("", quiet.err);
        EXPECT_EQ(0, quiet.exitCode);
    }
    const ProcessResult loud = launch(args, {{"CORVANE_DEBUG", "true"}, {"DISPLAY", ""}});
    EXPECT_EQ(0, loud.exitCode);
    const auto lines = testsupport::splitLines(loud.err);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("[zarn] runtime home \"" + std::filesystem::canonical(runtimeHome()).string() + "\"")) << loud.err;
    EXPECT_TRUE(has("[zarn] JVM option: -Dsun.java.command=probe.Probe exit 0")) << loud.err;
    EXPECT_TRUE(has("[zarn] nested call: starting Java on this thread")) << loud.err;
#if defined(__linux__)
    EXPECT_TRUE(has("[zarn] splash screen splash.png not shown: no display to show it on")) << loud.err;
#endif
}

TEST_F(JvmLaunch, CheckedJniFindsNothingToWarnAbout) {
    const std::vector<std::vector<std::string>> cases = {
        {"-Xcheck:jni", "-cp", "classes", "probe.Probe", "args", "a b"},
        {"-Xcheck:jni", "-cp", "classes", "probe.Probe", "throw"},
        {"-Xcheck:jni", "-cp", "classes", "probe.Missing"},
        {"-Xcheck:jni", "-cp", "classes", "probe.NoMain"},
        {"-Xcheck:jni", "-cp", "classes", "probe.NotStatic"},
        {"-Xcheck:jni", "-jar", "app.jar"},
        {"-Xcheck:jni", "-p", "mods", "-m", "demo.plain"},
        {"-Xcheck:jni", "-p", "mods", "-m", "demo.app"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(join(args));
        expectSameAsJava(args);
    }
}

TEST_F(JvmLaunch, ExecutableWithoutExportedMainIsLaunchedOnTheNewThread) {
    auto opts = options({{"ZARN_DRIVER_TRACE", "1"}});
    opts.env["ZARN_DRIVER_LIBRARY"] = runtimeHome() + "/lib/libzarn.dylib";
    const ProcessResult ours = runJvm(ZARN_TEST_HIDDEN_DRIVER, {"-cp", "classes", "probe.Probe", "thread"}, opts);
    EXPECT_EQ(0, ours.exitCode);
    EXPECT_EQ("main done\nworker done\n", ours.out);
    EXPECT_EQ("driver: entry 1\ndriver: entry 1 returns 0\n", ours.err);
}

#if !defined(__APPLE__)
// Here `java` has no Mac launcher options: they reach the JVM, which refuses them.
TEST_F(JvmLaunch, MacLauncherOptionsAreRefusedAsWithJava) {
    for (const char* option : {"-XstartOnFirstThread", "-Xdock:name=My App", "-Xdock:icon=/i.icns"}) {
        SCOPED_TRACE(option);
        expectSameAsJava({option, "-cp", "classes", "probe.Probe"});
    }
    // Nor does `java` run main on the process's first thread.
    expectSameAsJava({"-cp", "classes", "probe.Probe", "mac"});
}
#endif

// The test variant of the library (seam/ZarnSeam.cpp): the Mac's launcher options, and the driver may take the
// first thread's loop over as AWT does on a Mac.
class FirstThread : public JvmLaunch {
protected:
    void SetUp() override {
        JvmLaunch::SetUp();
        // Its twin image, made beside it by seam/SeamRuntime.cmake.
        seamLibrary = runtimeHome() + "-seam/lib/libzarn.dylib";
        ASSERT_TRUE(std::filesystem::exists(seamLibrary));
    }

    ProcessResult launchSeam(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        auto opts = options(env);
        opts.env["ZARN_DRIVER_LIBRARY"] = seamLibrary;
        // A first thread that is never given back must fail the test, not hang it.
        opts.timeout = std::chrono::seconds(60);
        ProcessResult result = runJvm(ZARN_TEST_DRIVER, args, opts);
        EXPECT_FALSE(result.timedOut) << join(args);
        return result;
    }

    std::string seamLibrary;
};

constexpr const char* kTakenOver = "driver: the first thread's loop is taken over";

// Lines of `text` without those equal to `line`, and whether there was one.
std::pair<std::string, bool> without(const std::string& text, const std::string& line) {
    std::string rest;
    bool found = false;
    for (const auto& each : testsupport::splitLines(text)) {
        if (each == line) {
            found = true;
        } else {
            rest += each + "\n";
        }
    }
    return {rest, found};
}

TEST_F(FirstThread, LoopTakenOverForGoodStillEndsTheProcessAsJavaDoes) {
    const std::vector<std::vector<std::string>> cases = {
        {"-cp", "classes", "probe.Probe", "thread"},    {"-cp", "classes", "probe.Missing"},
        {"-Xunknown", "-cp", "classes", "probe.Probe"}, {"-cp", "classes", "probe.Probe", "throw"},
        {"-cp", "classes", "probe.Probe", "exit", "3"}, {"-cp", "classes", "probe.Probe", "exit-thread", "4"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(join(args));
        const ProcessResult ours = launchSeam(args, {{"ZARN_DRIVER_TAKE_OVER_LOOP", "1"}});
        const ProcessResult theirs = java(args);
        const auto [err, takenOver] = without(ours.err, kTakenOver);
        EXPECT_TRUE(takenOver) << ours.err;
        EXPECT_EQ(theirs.err, err);
        EXPECT_EQ(theirs.out, ours.out);
        EXPECT_EQ(theirs.exitCode, ours.exitCode);
    }
}

TEST_F(FirstThread, DebugLinesTellWhichThreadEndedTheProcess) {
    const std::vector<std::string> args = {"-cp", "classes", "probe.Probe", "args"};
    const std::string stack = std::to_string(runtimeDefaultStackSize());
    const auto lines = [&](const std::map<std::string, std::string>& env) {
        auto all = env;
        all["CORVANE_DEBUG"] = "true";
        const ProcessResult ours = launchSeam(args, all);
        EXPECT_EQ(0, ours.exitCode) << ours.err;
        std::vector<std::string> endings;
        for (const auto& line : testsupport::splitLines(ours.err)) {
            if (line.rfind("[zarn] first call: ", 0) == 0 || line.rfind("[zarn] Java main thread: ", 0) == 0) {
                endings.push_back(line);
            }
        }
        return endings;
    };
    EXPECT_EQ((std::vector<std::string>{"[zarn] first call: new thread with a stack of " + stack +
                                            " bytes, calling the "
                                            "executable's main; this thread runs its loop meanwhile",
                                        "[zarn] first call: the loop ended",
                                        "[zarn] first call: the application ended normally; returning 0"}),
              lines({}));
    EXPECT_EQ((std::vector<std::string>{"[zarn] first call: new thread with a stack of " + stack +
                                            " bytes, calling the "
                                            "executable's main; this thread runs its loop meanwhile",
                                        "[zarn] Java main thread: the first thread's loop is held (the windowing "
                                        "toolkit keeps it); exiting with status 0 here"}),
              lines({{"ZARN_DRIVER_TAKE_OVER_LOOP", "1"}}));
    EXPECT_EQ((std::vector<std::string>{"[zarn] first call: -XstartOnFirstThread: Java's main thread is this one, "
                                        "with no loop; calling the executable's main",
                                        "[zarn] first call: the application ended normally; returning 0"}),
              lines({{"JDK_JAVA_OPTIONS", "-XstartOnFirstThread"}}));
}

TEST_F(FirstThread, StartOnFirstThreadRunsMainThereAndTellsTheToolkit) {
    const ProcessResult first = launchSeam(
        {"-XstartOnFirstThread", "-Xdock:name=My App", "-Xdock:icon=/i.icns", "-cp", "classes", "probe.Probe", "mac"});
    EXPECT_EQ(0, first.exitCode);
    EXPECT_EQ("", first.err);
    EXPECT_EQ("first.thread=true\nJAVA_STARTED_ON_FIRST_THREAD_=1\nAPP_NAME_=My App\nAPP_ICON_=/i.icns\n", first.out);

    const ProcessResult other = launchSeam({"-Xdock:name=x", "-cp", "classes", "probe.Probe", "mac"});
    EXPECT_EQ(0, other.exitCode);
    EXPECT_EQ("", other.err);
    EXPECT_EQ("first.thread=false\nJAVA_STARTED_ON_FIRST_THREAD_=null\nAPP_NAME_=x\nAPP_ICON_=null\n", other.out);
}

// On the first thread there is no other thread to come back to: each entry returns what it would otherwise.
TEST_F(FirstThread, StartOnFirstThreadEndsAsJavaDoes) {
    const EntryCase cases[] = {
        {{"-cp", "classes", "probe.Probe", "thread"}, "driver: entry 2 returns 0\ndriver: entry 1 returns 0\n"},
        {{"-cp", "classes", "probe.Missing"}, "driver: entry 2 returns 0\ndriver: entry 1 returns 1\n"},
        {{"-cp", "classes", "probe.Probe", "throw"}, "driver: entry 2 returns 0\n"},
        {{"-cp", "classes", "probe.Probe", "exit-thread", "4"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(join(c.args));
        std::vector<std::string> args = {"-XstartOnFirstThread"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult ours = launchSeam(args, {{"ZARN_DRIVER_TRACE", "1"}});
        const ProcessResult theirs = java(c.args);
        EXPECT_EQ(theirs.exitCode, ours.exitCode);
        EXPECT_EQ(theirs.out, ours.out);
        EXPECT_EQ(c.entries, entryReturns(ours.err)) << ours.err;
    }
}

class LibraryPlacement : public JvmLaunch {
protected:
    testsupport::TempDir dir{"zarn-placement"};
};

TEST_F(LibraryPlacement, FoundThroughLinksAndInLibZarn) {
    const std::string real = runtimeHome() + "/lib/zarn/libzarn.dylib";
    std::filesystem::create_symlink(real, dir / "link.dylib");
    for (const std::string& library : {real, dir / "link.dylib"}) {
        SCOPED_TRACE(library);
        const ProcessResult ours = launch({"-cp", "classes", "probe.Probe", "exit", "0"}, {}, library);
        EXPECT_EQ("exiting with 0\n", ours.out);
        EXPECT_EQ(0, ours.exitCode) << ours.err;
    }
}

TEST_F(LibraryPlacement, RuntimeWithoutJvmIsNamedInTheError) {
    testsupport::copyFile(ZARN_TEST_LIBRARY, dir / "home/lib/libzarn.dylib");
    const std::string home = std::filesystem::canonical(dir / "home").string();
    const ProcessResult ours = launch({"-cp", "classes", "probe.Probe"}, {}, dir / "home/lib/libzarn.dylib");
    EXPECT_EQ(1, ours.exitCode);
    const std::string expectedStart = "Error: cannot load the Java virtual machine " + home + "/lib/server/libjvm.";
    EXPECT_EQ(expectedStart, ours.err.substr(0, expectedStart.size())) << ours.err;
    EXPECT_EQ(1u, testsupport::splitLines(ours.err).size()) << ours.err;
}

TEST_F(LibraryPlacement, LibraryOutsideARuntimeIsNamedInTheError) {
    testsupport::copyFile(ZARN_TEST_LIBRARY, dir / "elsewhere/libzarn.dylib");
    const std::string library = std::filesystem::canonical(dir / "elsewhere/libzarn.dylib").string();
    const ProcessResult ours = launch({"-cp", "classes", "probe.Probe"}, {}, library);
    EXPECT_EQ(1, ours.exitCode);
    EXPECT_EQ("Error: cannot find the Java runtime: the launcher library \"" + library +
                  "\" is not in a runtime's lib or lib/zarn directory\n",
              ours.err);
}

}  // namespace
