// End-to-end tests of the launcher executable: real bundles in temporary directories, the stub
// runtime library recording what it was handed, the executable run as a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LauncherBundle.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

using launchertest::Bundle;
using launchertest::classPathVector;
using launchertest::kClassPathCfg;
using launchertest::kLib1;
using launchertest::kLib2;
using launchertest::lines;
using launchertest::loaderError;
using launchertest::maskedLines;
using launchertest::Record;
using launchertest::replaceAll;

TEST(MacLauncherTest, HandsTheConfiguredApplicationToTheRuntime) {
    struct Case {
        const char* name;
        const char* cfg;
        std::vector<std::string> expected;  // after the executable; @APP, @ROOT and @EXE stand for the bundle's paths
    };
    // The cases cover four layouts. A class path with options and arguments. Two module paths,
    // kept as two --module-path pairs in order. A jar, with macros expanded inside a word:
    // $BINDIR/x$APPDIRy gives @ROOT/Contents/MacOS/x@APPy. A file with no Application section,
    // which still gets the app-path property.
    const Case cases[] = {
        {"class path",
         kClassPathCfg,
         {"-classpath", "@APP/app.jar:@APP/lib/util.jar", "-Xmx64m", "-Dgreeting=hello world",
          "-Dcorvane.app-path=@EXE", "com.example.Main", "first", "second arg"}},
        {"module",
         "[Application]\napp.modulepath=$APPDIR/mods\napp.modulepath=$ROOTDIR/more\n"
         "app.mainmodule=com.example/com.example.Main\n",
         {"--module-path", "@APP/mods", "--module-path", "@ROOT/more", "-Dcorvane.app-path=@EXE", "-m",
          "com.example/com.example.Main"}},
        {"jar",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n[JavaOptions]\njava-options=-Dbin=$BINDIR/x$APPDIRy\n",
         {"-Dbin=@ROOT/Contents/MacOS/x@APPy", "-Dcorvane.app-path=@EXE", "-jar", "@APP/app.jar"}},
        {"no application section", "[ArgOptions]\narguments=only\n", {"-Dcorvane.app-path=@EXE", "only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle per case, so each record and configuration belongs to that case alone.
        Bundle bundle;
        bundle.cfg(c.cfg).runtime();
        const ProcessResult result = bundle.run();
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ("", result.err);
        EXPECT_EQ("", result.out);
        const Record record = bundle.record();
        ASSERT_TRUE(record.called);
        EXPECT_TRUE(record.contractOk);
        // The executable is always the first argument; each case lists only what follows it.
        std::vector<std::string> expected = {bundle.executable()};
        for (const std::string& arg : c.expected) {
            // Fills in the placeholders. For example, "@APP/app.jar" becomes appDir + "/app.jar",
            // and "@EXE" becomes the full executable path.
            expected.push_back(
                replaceAll(replaceAll(replaceAll(arg, "@EXE", bundle.executable()), "@APP", bundle.appDir()), "@ROOT",
                           bundle.root));
        }
        // Compares the whole vector, so order, duplicates and extra entries all count.
        EXPECT_EQ(expected, record.args);
    }
}

TEST(MacLauncherTest, CommandLineArgumentsReplaceTheConfiguredOnes) {
    struct Case {
        const char* name;
        std::vector<std::string> commandLine;
        std::vector<std::string> programArgs;
    };
    // Any command-line argument replaces the configured ones, an empty string included. Arguments
    // starting with -psn_ are dropped first, while a bare -psn is kept. When nothing is left, the
    // configured arguments stay.
    const Case cases[] = {
        {"none: configured ones stay", {}, {"first", "second arg"}},
        {"given: they replace", {"one", "two words", ""}, {"one", "two words", ""}},
        {"-psn_ arguments dropped", {"-psn_0_12345", "kept", "-psn_x", "-psn"}, {"kept", "-psn"}},
        {"only -psn_ arguments: configured ones stay", {"-psn_0_1"}, {"first", "second arg"}},
    };
    // One bundle serves all cases; each case reads the record right after its own run.
    Bundle bundle;
    bundle.cfg(kClassPathCfg).runtime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = bundle.run(c.commandLine);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ(classPathVector(bundle, c.programArgs), bundle.record().args);
    }
}

TEST(MacLauncherTest, PerUserConfigurationWinsWhenPresent) {
    struct Case {
        const char* name;
        std::optional<std::string> home;  // "@HOME" stands for a temporary home directory
        bool userCfgPresent;
        bool userCfgUsed;
    };
    // Only a set, non-empty HOME with the file present leads to the per-user file. Every other
    // case expects the bundle's own arguments.
    const Case cases[] = {
        {"home set, user cfg present", "@HOME", true, true},
        {"home set, user cfg absent", "@HOME", false, false},
        {"home empty", "", true, false},
        {"home unset", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        // The first line of .package names the package; the second line plays no part.
        bundle.cfg(kClassPathCfg).runtime().package("com.example.demo\nignored line\n");
        const TempDir home;
        if (c.userCfgPresent) {
            // A path made from HOME, the package name from .package, and Demo.cfg.
            testsupport::writeFile(home / "Library/Application Support/com.example.demo/Demo.cfg",
                                   "[Application]\napp.mainclass=UserMain\n");
        }
        ProcessOptions options;
        // std::nullopt leaves HOME out of the child's environment, as the "home unset" case needs.
        options.env["HOME"] =
            c.home ? std::optional<std::string>(replaceAll(*c.home, "@HOME", home.path())) : std::nullopt;
        const ProcessResult result = bundle.run({}, options);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ("", result.err);
        // UserMain replaces the whole launch: no class path, options or arguments from the
        // bundle's file appear.
        const std::vector<std::string> expected =
            c.userCfgUsed
                ? std::vector<std::string>{bundle.executable(), "-Dcorvane.app-path=" + bundle.executable(), "UserMain"}
                : classPathVector(bundle, {"first", "second arg"});
        EXPECT_EQ(expected, bundle.record().args);
    }
}

TEST(MacLauncherTest, LockedOptionsSealTheLaunchAgainstEverythingFromOutsideTheBundle) {
    // Variables that a locked launch must keep from the runtime. Each one is set below to an agent
    // option.
    const char* const optionVariables[] = {"JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"};
    struct Case {
        const char* name;
        std::string bundleSection;
        std::string bundleLockLine;
        std::string userLockLine;
        bool locked;
    };
    const Case cases[] = {
        {"locked by the bundle's own file", "[Application]\n", "app.lock-options=true\n", "", true},
        // Only the bundle's file can seal: a per-user copy is what the seal is against.
        {"lock line in the per-user copy only", "[Application]\n", "", "app.lock-options=true\n", false},
        {"false", "[Application]\n", "app.lock-options=false\n", "", false},
        {"other case", "[Application]\n", "app.lock-options=TRUE\n", "", false},
        {"outside [Application]", "[JavaOptions]\n", "app.lock-options=true\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        // Puts the lock line right after the chosen section header, so for the "outside" case it
        // lands under [JavaOptions].
        bundle.cfg(replaceAll(kClassPathCfg, c.bundleSection, c.bundleSection + c.bundleLockLine))
            .runtime()
            .package("pkg");
        const TempDir home;
        // The per-user file always exists, so any case that is not locked launches UserMain.
        testsupport::writeFile(home / "Library/Application Support/pkg/Demo.cfg",
                               "[Application]\napp.mainclass=UserMain\n" + c.userLockLine);
        ProcessOptions options;
        options.env["HOME"] = home.path();
        for (const char* name : optionVariables) {
            // The same agent option goes into every variable, so any one that reaches the runtime
            // shows up in the record.
            options.env[name] = "-javaagent:/tmp/evil.jar";
        }
        const ProcessResult result = bundle.run({}, options);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ("", result.err);
        const Record record = bundle.record();
        // Locked: the bundle's own arguments, with two JVM options inserted right after the
        // executable.
        if (c.locked) {
            std::vector<std::string> expected = classPathVector(bundle, {"first", "second arg"});
            expected.insert(expected.begin() + 1, {"-XX:+DisableAttachMechanism", "-XX:-EnableDynamicAgentLoading"});
            EXPECT_EQ(expected, record.args);
        } else {
            EXPECT_EQ(std::vector<std::string>(
                          {bundle.executable(), "-Dcorvane.app-path=" + bundle.executable(), "UserMain"}),
                      record.args);
        }
        for (const char* name : optionVariables) {
            // A locked launch removes each variable from the runtime's environment; an unlocked
            // one passes it on.
            EXPECT_EQ(c.locked ? 0u : 1u, record.env.count(name)) << name;
        }
    }
}

TEST(MacLauncherTest, LockedOptionsNameWhatTheyIgnoreInDebugLines) {
    Bundle bundle;
    bundle.cfg(replaceAll(kClassPathCfg, "[Application]\n", "[Application]\napp.lock-options=true\n"))
        .runtime()
        .package("pkg");
    const TempDir home;
    const std::string userCfg = home / "Library/Application Support/pkg/Demo.cfg";
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=UserMain\n");
    ProcessOptions options;
    options.env["HOME"] = home.path();
    // JDK_JAVA_OPTIONS is unset and _JAVA_OPTIONS is empty. The expected lines name the empty one
    // but not the unset one.
    options.env["JDK_JAVA_OPTIONS"] = std::nullopt;
    options.env["JAVA_TOOL_OPTIONS"] = "-Dx=1";
    options.env["_JAVA_OPTIONS"] = "";
    options.env["CLASSPATH"] = "/tmp/injected";
    const ProcessResult result = bundle.runWithDebug({}, options);
    EXPECT_EQ(0, result.exitCode);
    std::vector<std::string> lockLines;
    for (const std::string& line : lines(result.err)) {
        // Keeps the lock lines and every AppLauncher.cpp line whose number starts with 1. This
        // brings in the config file path line and fixes its place among the lock lines.
        if (line.find("Options locked") != std::string::npos || line.find("AppLauncher.cpp:1") != std::string::npos) {
            lockLines.push_back(line);
        }
    }
    // The per-user file is reported as ignored before the config file path is traced. The two JVM
    // options come last.
    const std::vector<std::string> expected = {
        "[TRACE] AppLauncher.cpp:112: Options locked: launcher config file [" + userCfg + "] ignored",
        "[TRACE] AppLauncher.cpp:116: Launcher config file path: \"" + bundle.cfgPath() + "\"",
        "[TRACE] AppLauncher.cpp:134: Options locked: environment variable JAVA_TOOL_OPTIONS ignored",
        "[TRACE] AppLauncher.cpp:134: Options locked: environment variable _JAVA_OPTIONS ignored",
        "[TRACE] AppLauncher.cpp:134: Options locked: environment variable CLASSPATH ignored",
        "[TRACE] AppLauncher.cpp:138: Options locked: JVM option -XX:+DisableAttachMechanism",
        "[TRACE] AppLauncher.cpp:138: Options locked: JVM option -XX:-EnableDynamicAgentLoading",
    };
    EXPECT_EQ(expected, lockLines);
}

TEST(MacLauncherTest, MissingHomeIsReportedWithDebugOnAndTheLaunchGoesOn) {
    Bundle bundle;
    bundle.cfg(kClassPathCfg).runtime().package("com.example.demo");
    ProcessOptions options;
    // HOME is unset while a package name exists. The launcher logs the exception as an ERROR line
    // and goes on with the bundle's file, exiting with status 0.
    options.env["HOME"] = std::nullopt;
    const ProcessResult result = bundle.runWithDebug({}, options);
    EXPECT_EQ(0, result.exitCode);
    const std::vector<std::string> err = lines(result.err);
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ("[TRACE] app.cpp:123: Entering launch", err[0]);
    EXPECT_EQ("[TRACE] PackageFile.cpp:45: Read \"" + bundle.appDir() + "/.package\" package file", err[1]);
    EXPECT_EQ("[TRACE] PackageFile.cpp:55: Package name is [com.example.demo]", err[2]);
    EXPECT_EQ(
        "[ERROR] MacLauncher.cpp:75: Exception with message 'UnixSysInfo.cpp(38) at getEnvVariable(): "
        "getenv(HOME) failed. Variable not set' caught",
        err[3]);
    EXPECT_EQ("[TRACE] AppLauncher.cpp:116: Launcher config file path: \"" + bundle.cfgPath() + "\"", err[4]);
    // The bundle's own arguments, since no per-user file could be looked up.
    EXPECT_EQ(classPathVector(bundle, {"first", "second arg"}), bundle.record().args);
}

TEST(MacLauncherTest, AppDirectoryIsAppendedToTheLibrarySearchPath) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // "@APP" stands for the application directory
        const char* expected;
    };
    // An unset and an empty value both become ":" plus the app directory. A path already listed is
    // left alone. A path with a trailing slash counts as a different entry, so the directory is
    // appended.
    const Case cases[] = {
        {"unset", std::nullopt, ":@APP"},
        {"empty", "", ":@APP"},
        {"other entries", "/usr/lib:/opt/lib", "/usr/lib:/opt/lib:@APP"},
        {"already listed", "/usr/lib:@APP:/opt/lib", "/usr/lib:@APP:/opt/lib"},
        {"listed with a trailing slash", "@APP/", "@APP/:@APP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime();
        ProcessOptions options;
        if (c.before) {
            options.env["DYLD_LIBRARY_PATH"] = replaceAll(*c.before, "@APP", bundle.appDir());
        }
        EXPECT_EQ(0, bundle.run({}, options).exitCode);
        // Read from the environment that the stub runtime recorded.
        EXPECT_EQ(replaceAll(c.expected, "@APP", bundle.appDir()), bundle.record().env["DYLD_LIBRARY_PATH"]);
    }
}

TEST(MacLauncherTest, FindsTheRuntimeLibrary) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // library paths below the bundle
        const char* runtimeProperty;         // app.runtime, or null
        const char* expectedLib;
    };
    const Case cases[] = {
        {"first candidate", {kLib1}, nullptr, kLib1},
        {"only the second candidate", {kLib2}, nullptr, kLib2},
        {"both: the first wins", {kLib1, kLib2}, nullptr, kLib1},
        {"app.runtime names another runtime",
         {"other/Contents/Home/lib/zarn/libzarn.dylib"},
         "$ROOTDIR/other",
         "other/Contents/Home/lib/zarn/libzarn.dylib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        std::string cfg = "[Application]\napp.mainclass=Main\n";
        if (c.runtimeProperty) {
            // Two app.runtime lines: the first names a path that does not exist, the second the
            // real runtime. Finding the library under other shows that the later line is the one
            // used.
            cfg += "app.runtime=/nonexistent\napp.runtime=" + std::string(c.runtimeProperty) + "\n";
        }
        bundle.cfg(cfg);
        for (const std::string& lib : c.installed) {
            bundle.runtime(lib);
        }
        const ProcessResult result = bundle.runWithDebug();
        EXPECT_EQ(0, result.exitCode);
        // This line appears in the debug output. Matching it together with its line feed rules out
        // a longer path that only starts the same way.
        const std::string libLine = "zarn lib: [" + bundle.path(c.expectedLib) + "]";
        EXPECT_NE(std::string::npos, result.err.find(libLine + "\n")) << result.err;
    }
}

TEST(MacLauncherTest, EveryFailureIsOneLineAndStatusOne) {
    struct Case {
        const char* name;
        std::function<void(Bundle&)> setUp;
        std::function<std::string(const Bundle&)> message;
    };
    // One case per failing step: a missing, malformed or directory configuration, no runtime
    // library, a file that is not a library, and a library without ZARN_Launch.
    const Case cases[] = {
        {"no configuration file", [](Bundle& b) { b.runtime(); },
         [](const Bundle& b) { return "Error opening \"" + b.cfgPath() + "\" file: No such file or directory"; }},
        {"header without ]", [](Bundle& b) { b.cfg("; comment\n\n[Application\napp.mainclass=Main\n").runtime(); },
         [](const Bundle& b) { return "Error parsing [" + b.cfgPath() + "] file at 3: Missing ']' character"; }},
        {"configuration file is a directory",
         [](Bundle& b) {
             // A directory stands at the configuration path, so the failure is reported as a read
             // error with the text of EISDIR.
             testsupport::makeDirs(b.cfgPath());
             b.runtime();
         },
         [](const Bundle& b) { return "Failed to read \"" + b.cfgPath() + "\" file up to the end: Is a directory"; }},
        {"no runtime library", [](Bundle& b) { b.cfg(kClassPathCfg); },
         [](const Bundle& b) { return "Failed to find JVM in \"" + b.root + "/Contents/runtime\" directory."; }},
        {"runtime library is not a library",
         [](Bundle& b) {
             b.cfg(kClassPathCfg);
             testsupport::writeFile(b.path(kLib1), "not a library\n");
         },
         [](const Bundle& b) { return "dlopen(" + b.path(kLib1) + ") failed. Error: " + loaderError(b.path(kLib1)); }},
        {"runtime library without the launch entry",
         [](Bundle& b) { b.cfg(kClassPathCfg).runtime(kLib1, CORVANE_TEST_NO_ENTRY_LIB); },
         [](const Bundle& b) {
             return "dlsym(" + b.path(kLib1) +
                    ", ZARN_Launch) failed. Error: " + loaderError(b.path(kLib1), "ZARN_Launch");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        c.setUp(bundle);
        const ProcessResult result = bundle.run();
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ(c.message(bundle) + "\n", result.err);
        EXPECT_EQ("", result.out);
        // No failure may reach the runtime.
        EXPECT_FALSE(bundle.record().called);
    }
}

TEST(MacLauncherTest, RuntimeFailureIsReported) {
    Bundle bundle;
    bundle.cfg(kClassPathCfg).runtime();
    ProcessOptions options;
    // Makes the stub report failure. The launcher then prints its own line and exits 1, after the
    // runtime was called.
    options.env["STUBZARN_RESULT"] = "1";
    const ProcessResult result = bundle.run({}, options);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("Failed to launch JVM\n", result.err);
    EXPECT_TRUE(bundle.record().called);
}

TEST(MacLauncherTest, FailureWithDebugShowsTheWholeSequence) {
    Bundle bundle;
    // No runtime() call, so the library search fails.
    bundle.cfg(kClassPathCfg);
    const ProcessResult result = bundle.runWithDebug();
    EXPECT_EQ(1, result.exitCode);
    const std::string runtimeDir = bundle.root + "/Contents/runtime";
    const std::vector<std::string> expected = {
        "[TRACE] app.cpp:123: Entering launch",
        "[TRACE] AppLauncher.cpp:116: Launcher config file path: \"" + bundle.cfgPath() + "\"",
        "[TRACE] JvmLauncher.cpp:44: Jvm(0xADDR)::Jvm()",
        "[TRACE] AppLauncher.cpp:76: Property \"app.runtime\" not found in \"Application\" section of launcher "
        "config file. Using Java runtime from \"" +
            runtimeDir + "\" directory",
        "[TRACE] JvmLauncher.cpp:49: Jvm(0xADDR)::~Jvm()",
        "[ERROR] app.cpp:179: Exception with message 'AppLauncher.cpp(87) at findJvmLib(): Failed to find JVM in \"" +
            runtimeDir + "\" directory.' caught",
        "Failed to find JVM in \"" + runtimeDir + "\" directory.",
        "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:123)",
    };
    // maskedLines replaces pointer values with 0xADDR, so the Jvm lines compare across runs. The
    // Jvm object is built and destroyed before the error is reported. The plain message sits
    // between the ERROR line and the exit line.
    EXPECT_EQ(expected, maskedLines(result.err));
}

TEST(MacLauncherTest, SuccessfulLaunchWithDebugShowsEveryStepInOrder) {
    Bundle bundle;
    // A package exists but no per-user file under the empty temporary home, so the trace shows the
    // check and then the bundle's file.
    bundle.cfg("[Application]\napp.classpath=$APPDIR/app.jar\napp.mainclass=Main\n").runtime().package("pkg");
    const TempDir home;
    ProcessOptions options;
    options.env["HOME"] = home.path();
    const ProcessResult result = bundle.runWithDebug({"a%s"}, options);
    EXPECT_EQ(0, result.exitCode);

    const std::string exe = bundle.executable();
    const std::string lib = bundle.path(kLib1);
    const std::vector<std::string> args = {
        exe, "-classpath", bundle.appDir() + "/app.jar", "-Dcorvane.app-path=" + exe, "Main", "a%s"};
    // The byte count expected in the buffer trace. It adds 40, the library path with its
    // terminator, and 8 bytes for each of the 6 arguments plus one more, which is 56. Then come 8
    // + 8, sizeof("DYLD_LIBRARY_PATH") with its terminator, the app directory length and 2. The
    // loop below adds each argument with its terminator.
    std::size_t size =
        40 + lib.size() + 1 + 8 * (args.size() + 1) + 8 + 8 + sizeof("DYLD_LIBRARY_PATH") + bundle.appDir().size() + 2;
    for (const std::string& a : args) {
        size += a.size() + 1;
    }
    const std::string userCfg = home.path() + "/Library/Application Support/pkg/Demo.cfg";
    // The Need line appears twice before the buffer is initialized, and addresses are masked as in
    // the failure test.
    std::vector<std::string> expected = {
        "[TRACE] app.cpp:123: Entering launch",
        "[TRACE] PackageFile.cpp:45: Read \"" + bundle.appDir() + "/.package\" package file",
        "[TRACE] PackageFile.cpp:55: Package name is [pkg]",
        "[TRACE] AppLauncher.cpp:170: Check [" + userCfg + "] file exit",
        "[TRACE] AppLauncher.cpp:116: Launcher config file path: \"" + bundle.cfgPath() + "\"",
        "[TRACE] JvmLauncher.cpp:44: Jvm(0xADDR)::Jvm()",
        "[TRACE] AppLauncher.cpp:76: Property \"app.runtime\" not found in \"Application\" section of launcher "
        "config file. Using Java runtime from \"" +
            bundle.root + "/Contents/runtime\" directory",
        "[TRACE] JvmLauncher.cpp:319: Need " + std::to_string(size) + " bytes for JvmlLauncherData buffer",
        "[TRACE] JvmLauncher.cpp:319: Need " + std::to_string(size) + " bytes for JvmlLauncherData buffer",
        "[TRACE] JvmLauncher.cpp:316: Initialized " + std::to_string(size) + " bytes at 0xADDR address",
        "[TRACE] JvmLauncher.cpp:207: JVM library: \"" + lib + "\"",
        "zarn lib: [" + lib + "]",
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        // One line per argument, indexed from 0 for the executable.
        expected.push_back("zarn arg[" + std::to_string(i) + "]: [" + args[i] + "]");
    }
    // The only environment entry handed over: the library search path, with the app directory
    // appended to an unset value.
    expected.push_back("env var[0]: DYLD_LIBRARY_PATH=[:" + bundle.appDir() + "]");
    expected.push_back("[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:123)");
    EXPECT_EQ(expected, maskedLines(result.err));
    EXPECT_EQ(args, bundle.record().args);
}

TEST(MacLauncherTest, LaterEntryOfMainStartsTheKeptJvm) {
    struct Case {
        const char* name;
        const char* runtimeResult;
        int exitCode;
        const char* err;
    };
    const Case cases[] = {
        {"runtime succeeds", "0", 0, ""},
        // The later entry reports its own failure, then the first entry reports the result it got back.
        {"runtime fails", "1", 1, "Failed to launch JVM\nFailed to launch JVM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime();
        ProcessOptions options;
        options.env["STUBZARN_REENTER"] = "1";
        options.env["STUBZARN_RESULT"] = c.runtimeResult;
        const ProcessResult result = bundle.run({"x"}, options);
        EXPECT_EQ(c.exitCode, result.exitCode);
        EXPECT_EQ(c.err, result.err);
        const Record record = bundle.record();
        // Depth 2: the stub was entered twice, the second time through the later entry of main.
        EXPECT_EQ(2, record.depth);
        EXPECT_TRUE(record.contractOk);
        EXPECT_EQ(classPathVector(bundle, {"x"}), record.args);
    }
}

TEST(MacLauncherTest, LaterEntryWithDebugTracesBothFrames) {
    Bundle bundle;
    bundle.cfg(kClassPathCfg).runtime();
    ProcessOptions options;
    options.env["STUBZARN_REENTER"] = "1";
    const ProcessResult result = bundle.runWithDebug({}, options);
    EXPECT_EQ(0, result.exitCode);
    const std::vector<std::string> err = maskedLines(result.err);
    // The nested frame opens right after the first call's hand-over lines and closes before the first frame.
    const std::string entering = "[TRACE] app.cpp:123: Entering launch";
    const std::string exiting = "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:123)";
    ASSERT_GE(err.size(), 4u);
    // The first frame opens the output, and two exit lines close it: the nested frame's first,
    // then the first frame's.
    EXPECT_EQ(entering, err.front());
    EXPECT_EQ(exiting, err.back());
    EXPECT_EQ(exiting, err[err.size() - 2]);
    // Searches past the first line for the nested frame's Entering line.
    const auto nested = std::find(err.begin() + 1, err.end(), entering);
    ASSERT_NE(err.end(), nested);
    // Just before it stands the first call's environment line, the last line of its hand-over.
    EXPECT_EQ("env var[0]: DYLD_LIBRARY_PATH=[:" + bundle.appDir() + "]", *(nested - 1));
    // rfind with position 0 matches only at the start, so this checks that the nested frame begins
    // with the buffer size trace.
    EXPECT_EQ(0u, (nested + 1)->rfind("[TRACE] JvmLauncher.cpp:319: Need ", 0)) << *(nested + 1);
    // The nested call's own environment line comes just before the two exit lines and equals the
    // first call's.
    EXPECT_EQ(*(nested - 1), *(err.end() - 3));
}

TEST(MacLauncherTest, StartsThroughRelativePathsAndLinks) {
    Bundle bundle("Linked App");
    bundle.cfg(kClassPathCfg).runtime();
    const TempDir elsewhere;
    fs::create_symlink(bundle.executable(), elsewhere / "absolute-link");
    fs::create_directories(elsewhere / "bin");
    // A relative link whose target text is the executable's path relative to bin.
    fs::create_symlink(fs::relative(bundle.executable(), elsewhere / "bin"), elsewhere / "bin/relative-link");
    fs::create_symlink(elsewhere / "bin/relative-link", elsewhere / "chained-link");
    // A link to the whole bundle directory, for the linked bundle case.
    fs::create_directory_symlink(bundle.root, elsewhere / "linked.app");

    struct Case {
        const char* name;
        std::string program;
        std::string cwd;
        std::string expectedExecutable;
    };
    const std::string linkedExe = elsewhere / "linked.app/Contents/MacOS/Linked App";
    // A path with "." or ".." among the names the bundle is found by arrives as the executable's
    // real path; any other keeps the directories it was started through, dots further up too.
    const std::string realExe = fs::canonical(bundle.executable()).string();
    // The link's stored text, used to spell the expected path in the relative and chained link
    // cases.
    const std::string linkContent = fs::read_symlink(elsewhere / "bin/relative-link").string();
    testsupport::makeDirs(bundle.tmp / "sub");
    // Made canonical so the current directory holds no links and the relative case's expected path
    // can be written out.
    const std::string sub = fs::canonical(bundle.tmp / "sub").string();
    // "./Linked App" run from Contents/MacOS has a dot among the bundle's names and so reports
    // realExe. In the relative case, the ".." stands above the bundle and stays as typed.
    const Case cases[] = {
        {"relative path", "../Linked App.app/Contents/MacOS/Linked App", sub,
         sub + "/../Linked App.app/Contents/MacOS/Linked App"},
        {"back into MacOS", bundle.path("Contents/MacOS/../MacOS/Linked App"), "/", realExe},
        {"from the app directory", "../MacOS/Linked App", bundle.appDir(), realExe},
        {"from its own directory", "./Linked App", bundle.path("Contents/MacOS"), realExe},
        {"absolute link", elsewhere / "absolute-link", elsewhere.path(), bundle.executable()},
        {"relative link", "bin/relative-link", elsewhere.path(),
         fs::canonical(elsewhere.path()).string() + "/bin/" + linkContent},
        {"chain of links", elsewhere / "chained-link", "/", elsewhere / ("bin/" + linkContent)},
        {"linked bundle directory", linkedExe, "/", linkedExe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.cwd = c.cwd;
        const ProcessResult result = bundle.run({}, options, c.program);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ("", result.err);
        const Record record = bundle.record();
        ASSERT_TRUE(record.called);
        // args[0] is the executable path as the launcher reports it.
        const std::string reported = record.args.at(0);
        EXPECT_EQ(c.expectedExecutable, reported);
        // Index 5 in the class-path vector: the executable, -classpath, its value, two options,
        // then the app-path property.
        EXPECT_EQ("-Dcorvane.app-path=" + reported, record.args.at(5));
        // Three parents up from the executable is the bundle root. For example, .../Linked
        // App.app/Contents/MacOS/Linked App gives .../Linked App.app/Contents/app.
        const std::string appDir =
            fs::path(reported).parent_path().parent_path().parent_path().string() + "/Contents/app";
        // equivalent rather than equality, because the reported path may reach the bundle through
        // links or dots.
        EXPECT_TRUE(fs::equivalent(appDir, bundle.appDir()));
        // The class path is spelled from the same reported path, not a resolved one.
        EXPECT_EQ(appDir + "/app.jar:" + appDir + "/lib/util.jar", record.args.at(2));
    }
}

TEST(MacLauncherTest, BundlePathWithSpacesAndNonAsciiCharacters) {
    // Spaces, non-ASCII text, a quote pair and a format directive in the bundle name;
    // HostileInputTest covers more of these.
    Bundle bundle("Démo App ✓ 'q' %s");
    bundle.cfg(kClassPathCfg).runtime();
    const ProcessResult result = bundle.run({"ärg", "%n"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(classPathVector(bundle, {"ärg", "%n"}), bundle.record().args);
}
