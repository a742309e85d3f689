/*
 * Tests Jvm, which holds a runtime library path, an argument vector and environment variables. The
 * tests cover how initFromConfigFile turns a loaded configuration into arguments and warnings, how
 * setEnvVariables applies variables, and how launch loads a stub runtime library, calls its entry
 * and unloads it again. Each case checks the log records the code writes, captured with
 * RecordedLog, along with the visible result. The launch tests share a fixture that points Jvm at
 * the stub. STUBZARN_* variables steer the stub, and it writes each call to a record file that the
 * tests read back.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "LaunchTestSupport.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace {

using launchtest::CapturedStderr;
using launchtest::Record;
using launchtest::RecordedLog;
using launchtest::ScopedEnv;
using testsupport::TempDir;
using namespace std::string_literals;

// Fixed first argument added before initFromConfigFile runs. Every expected vector starts with it
// because the method appends behind existing arguments rather than replacing them.
const std::string kExe = "/bundle/Contents/MacOS/App";

// Formats a pointer the way an ostream does, so it matches the address text embedded in Jvm's
// construction and destruction traces.
std::string addressOf(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

// Replaces each occurrence of from, resuming the search just past the inserted text so a
// replacement containing from is not rescanned. For example, replacing "$TMP" with "/t" in
// "$TMP/$TMP" gives "/t//t".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The argument vector built from a configuration.

struct ArgsCase {
    const char* name;
    const char* cfg;                        ///< "$TMP" stands for the test's temporary directory
    std::vector<std::string> commandLine;   ///< put in place of the configured arguments when not empty
    std::vector<std::string> expectedArgs;  ///< "$TMP" as above, "$APP_PATH" for the application path property
    // Warning messages expected in order; "$TMP" is replaced as above.
    std::vector<std::string> expectedWarnings;
};

// Configurations and the argument vectors initFromConfigFile must build from them. The third case
// fixes the output order: module path, class path, splash, Java options, application path
// property, main entry, then arguments. app.runtime, app.version and app.memory add nothing.
const ArgsCase kArgsCases[] = {
    {"module path values give one pair each",
     "[Application]\napp.modulepath=a\napp.modulepath=b\napp.mainmodule=com.example/com.example.Main\n",
     {},
     {kExe, "--module-path", "a", "--module-path", "b", "$APP_PATH", "-m", "com.example/com.example.Main"},
     {}},
    {"class path values are joined",
     "[Application]\napp.classpath=x.jar\napp.classpath=y.jar\napp.mainclass=com.example.Main\n",
     {},
     {kExe, "-classpath", "x.jar:y.jar", "$APP_PATH", "com.example.Main"},
     {}},
    {"every step in its fixed order, whatever the order of the file",
     "[ArgOptions]\narguments=one\narguments=two words\n"
     "[JavaOptions]\njava-options=-Dgreeting=hello world\njava-options=-Xmx1g\n"
     "[Application]\napp.mainjar=app.jar\napp.splash=$TMP/splash.png\napp.classpath=lib/a.jar\n"
     "app.modulepath=mods\napp.runtime=/elsewhere\napp.version=1.0\napp.memory=1g\n",
     {},
     {kExe, "--module-path", "mods", "-classpath", "lib/a.jar", "-splash:$TMP/splash.png", "-Dgreeting=hello world",
      "-Xmx1g", "$APP_PATH", "-jar", "app.jar", "one", "two words"},
     {}},
    {"a missing splash file is left out with a warning",
     "[Application]\napp.splash=$TMP/missing.png\napp.mainclass=Main\n",
     {},
     {kExe, "$APP_PATH", "Main"},
     {"Splash property ignored. File \"$TMP/missing.png\" not found"}},
    {"the last splash value decides",
     "[Application]\napp.splash=$TMP/splash.png\napp.splash=$TMP/missing.png\napp.mainclass=Main\n",
     {},
     {kExe, "$APP_PATH", "Main"},
     {"Splash property ignored. File \"$TMP/missing.png\" not found"}},
    {"a directory counts as an existing splash file",
     "[Application]\napp.splash=$TMP\napp.mainclass=Main\n",
     {},
     {kExe, "-splash:$TMP", "$APP_PATH", "Main"},
     {}},
    {"without an Application section",
     "[JavaOptions]\njava-options=-Xss2m\n[ArgOptions]\narguments=a\n",
     {},
     {kExe, "-Xss2m", "$APP_PATH", "a"},
     {}},
    {"an empty configuration still names the application path", "", {}, {kExe, "$APP_PATH"}, {}},
    {"command-line arguments replace the configured ones",
     "[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=configured\narguments=defaults\n",
     {"given", "on the command line"},
     {kExe, "$APP_PATH", "Main", "given", "on the command line"},
     {}},
    {"keys outside their section are not read",
     "[JavaOptions]\napp.mainclass=Main\n[Application]\njava-options=-Xmx1g\narguments=x\n",
     {},
     {kExe, "$APP_PATH"},
     {}},
    {"the main module wins over main class and main jar",
     "[Application]\napp.mainjar=app.jar\napp.mainclass=com.example.Main\napp.mainmodule=mod/com.example.Main\n"
     "app.classpath=lib.jar\n",
     {},
     {kExe, "-classpath", "lib.jar", "$APP_PATH", "-m", "mod/com.example.Main"},
     {"Ignored app.mainclass, app.mainjar: app.mainmodule takes precedence"}},
    {"the main class wins over the main jar and keeps the class path",
     "[Application]\napp.mainjar=app.jar\napp.mainclass=com.example.Main\napp.classpath=lib.jar\n",
     {},
     {kExe, "-classpath", "lib.jar", "$APP_PATH", "com.example.Main"},
     {"Ignored app.mainjar: app.mainclass takes precedence"}},
    {"the main module wins over the main jar",
     "[Application]\napp.mainjar=app.jar\napp.mainmodule=mod\n",
     {},
     {kExe, "$APP_PATH", "-m", "mod"},
     {"Ignored app.mainjar: app.mainmodule takes precedence"}},
    {"a main jar alone, its last value",
     "[Application]\napp.mainjar=old.jar\napp.mainjar=app.jar\n",
     {},
     {kExe, "$APP_PATH", "-jar", "app.jar"},
     {}},
};

// Each case gets a fresh temporary directory holding a real splash.png, so "$TMP/splash.png"
// exists and "$TMP/missing.png" does not.
TEST(JvmInitFromConfigFile, BuildsTheArgumentVector) {
    // The application path argument carries the path of the running module, so it is computed here
    // instead of being written into the table.
    const std::string appPath = "-Dcorvane.app-path=" + SysInfo::getProcessModulePath();
    for (const ArgsCase& c : kArgsCases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        testsupport::writeFile(dir / "splash.png", "not really an image");
        testsupport::writeFile(dir / "App.cfg", replaceAll(c.cfg, "$TMP", dir.path()));
        CfgFile cfg = CfgFile::load(dir / "App.cfg");
        // Command-line arguments are modelled by overwriting the ArgOptions arguments property,
        // which is how the table shows them replacing the configured ones.
        if (!c.commandLine.empty()) {
            cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, c.commandLine);
        }

        const RecordedLog log;
        Jvm jvm;
        jvm.addArgument(kExe);
        // initFromConfigFile returns the object it was called on, so calls can be chained.
        EXPECT_EQ(&jvm.initFromConfigFile(cfg), &jvm);

        std::vector<std::string> expectedArgs;
        for (const std::string& arg : c.expectedArgs) {
            expectedArgs.push_back(replaceAll(replaceAll(arg, "$TMP", dir.path()), "$APP_PATH", appPath));
        }
        EXPECT_EQ(jvm.getArguments(), expectedArgs);

        std::vector<Record> expectedWarnings;
        for (const std::string& text : c.expectedWarnings) {
            // The expected source position of a warning depends on its kind. Splash warnings come
            // from one place in initFromConfigFile, and main-entry precedence warnings come from
            // another.
            const int line = text.rfind("Splash", 0) == 0 ? 89 : 104;
            expectedWarnings.push_back(
                {"WARNING", "JvmLauncher.cpp", line, "initFromConfigFile", replaceAll(text, "$TMP", dir.path())});
        }
        EXPECT_EQ(log.withLevel("WARNING"), expectedWarnings);
        // No case may produce an error record; every problem in the table yields only a warning.
        EXPECT_EQ(log.withLevel("ERROR"), std::vector<Record>());
    }
}

// initFromConfigFile only appends arguments. The "-Dx" added earlier stays ahead of the generated
// ones, and the path and environment set before the call are untouched.
TEST(JvmInitFromConfigFile, AppendsBehindWhatIsAlreadyThereAndLeavesTheRestAlone) {
    const TempDir dir;
    testsupport::writeFile(dir / "App.cfg", "[Application]\napp.mainclass=Main\n");
    Jvm jvm;
    jvm.setPath("/rt/libzarn.dylib").addEnvVariable("DYLD_LIBRARY_PATH", "/app").addArgument(kExe).addArgument("-Dx");
    jvm.initFromConfigFile(CfgFile::load(dir / "App.cfg"));

    EXPECT_EQ(jvm.getArguments(),
              (std::vector<std::string>{kExe, "-Dx", "-Dcorvane.app-path=" + SysInfo::getProcessModulePath(), "Main"}));
    EXPECT_EQ(jvm.getPath(), "/rt/libzarn.dylib");
    EXPECT_EQ(jvm.getEnvVariableNames(), std::vector<std::string>{"DYLD_LIBRARY_PATH"});
    EXPECT_EQ(jvm.getEnvVariableValues(), std::vector<std::string>{"/app"});
}

// Only an argument that begins with exactly "-splash:" counts, in any position. A different case,
// an extra leading dash, the text inside another word, or "-splash" without the colon do not
// count, and an empty vector gives false.
TEST(Jvm, IsWithSplashLooksForTheExactPrefix) {
    const struct {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{kExe, "-splash:/app/splash.png", "Main"}, true},  {{kExe, "Main", "-splash:"}, true},
        {{kExe, "-Splash:/app/splash.png", "Main"}, false}, {{kExe, "--splash:/app/splash.png", "x-splash:y"}, false},
        {{kExe, "-splash", "/app/splash.png"}, false},      {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Jvm jvm;
        for (const std::string& arg : c.args) {
            jvm.addArgument(arg);
        }
        EXPECT_EQ(jvm.isWithSplash(), c.expected);
    }
}

// The optional lets the test take the object's address while it lives and destroy it before
// checking, so both traces are captured with the same address.
TEST(Jvm, TracesConstructionAndDestructionWithItsAddress) {
    const RecordedLog log;
    std::optional<Jvm> jvm;
    jvm.emplace();
    const std::string address = addressOf(&*jvm);
    jvm.reset();

    EXPECT_EQ(log.records, (std::vector<Record>{
                               {"TRACE", "JvmLauncher.cpp", 44, "Jvm", "Jvm(" + address + ")::Jvm()"},
                               {"TRACE", "JvmLauncher.cpp", 49, "~Jvm", "Jvm(" + address + ")::~Jvm()"},
                           }));
}

// A name added twice ends up with its later value after setEnvVariables.
TEST(Jvm, SetEnvVariablesSetsEveryVariableInOrder) {
    ScopedEnv env({{"CORVANE_JVM_TEST_A", "old"}, {"CORVANE_JVM_TEST_B", std::nullopt}});
    Jvm jvm;
    jvm.addEnvVariable("CORVANE_JVM_TEST_A", "first").addEnvVariable("CORVANE_JVM_TEST_B", "/x:/y");
    jvm.addEnvVariable("CORVANE_JVM_TEST_A", "second");
    jvm.setEnvVariables();

    EXPECT_STREQ(std::getenv("CORVANE_JVM_TEST_A"), "second");
    EXPECT_STREQ(std::getenv("CORVANE_JVM_TEST_B"), "/x:/y");
}

// A name containing '=' makes setenv fail with EINVAL, and the raised error quotes that failure.
// The variable set before it stays set, so earlier entries are not rolled back.
TEST(Jvm, SetEnvVariablesRaisesWhenAVariableCannotBeSet) {
    ScopedEnv env({{"CORVANE_JVM_TEST_A", std::nullopt}});
    Jvm jvm;
    jvm.addEnvVariable("CORVANE_JVM_TEST_A", "set").addEnvVariable("BAD=NAME", "v");
    try {
        jvm.setEnvVariables();
        FAIL() << "no error raised";
    } catch (const CvErrorBase& e) {
        EXPECT_STREQ(e.rawMessage(), ("setenv(BAD=NAME, v) failed. Error: "s + std::strerror(EINVAL)).c_str());
    }
    EXPECT_STREQ(std::getenv("CORVANE_JVM_TEST_A"), "set");
}

// ---------------------------------------------------------------------------------------------
// Jvm::launch against the stub runtime library.

bool isLoaded(const std::string& path) {
    // With RTLD_NOLOAD a handle comes back only if the library is already loaded. That handle adds
    // a reference, so it is closed at once to leave the load count unchanged.
    void* const handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// Fixture for launch. STUBZARN_RECORD tells the stub where to write its record, and the other
// variables the tests or launch touch are cleared now and restored afterwards. The argument
// "100%s" checks that arguments pass through as plain text.
class JvmLaunchTest : public ::testing::Test {
protected:
    // dir is declared before env, so the temporary directory exists when env builds the record
    // path from it. Reordering the members would break this.
    JvmLaunchTest()
        : env({{"STUBZARN_RECORD", dir / "record"},
               {"STUBZARN_RESULT", std::nullopt},
               {"STUBZARN_REENTER", std::nullopt},
               {"CORVANE_DEBUG", std::nullopt},
               {"DYLD_LIBRARY_PATH", std::nullopt},
               {"CORVANE_JVM_TEST_VAR", std::nullopt}}) {
        jvm.setPath(CORVANE_TEST_STUB_ZARN);
        for (const char* arg : {kExe.c_str(), "-Dgreeting=hello world", "Main", "100%s"}) {
            jvm.addArgument(arg);
        }
        jvm.addEnvVariable("DYLD_LIBRARY_PATH", "/bundle/Contents/app:/usr/lib");
        jvm.addEnvVariable("CORVANE_JVM_TEST_VAR", "with = sign");
    }

    /// The record lines, each "env" line left out unless it names one of `vars`. The kept "env"
    /// lines of a call are sorted: the order of the environment is the system's business.
    std::vector<std::string> record(const std::vector<std::string>& vars) const {
        // Lines are buffered. When a non-env line arrives, the env lines kept since the previous
        // non-env line are sorted in place before it is appended. For example, "env B", "env A",
        // "end" yields "env A", "env B", "end".
        std::vector<std::string> lines;
        std::vector<std::string>::size_type envStart = 0;
        for (const std::string& line : testsupport::splitLines(testsupport::readFile(dir / "record"))) {
            const bool isEnv = line.rfind("env ", 0) == 0;
            bool keep = !isEnv;
            for (const std::string& var : vars) {
                // An env line is kept only if its name matches one of vars exactly; the trailing
                // '=' stops a longer name such as DYLD_LIBRARY_PATH_X from matching.
                keep = keep || line.rfind("env " + var + "=", 0) == 0;
            }
            if (!isEnv) {
                std::sort(lines.begin() + static_cast<std::ptrdiff_t>(envStart), lines.end());
            }
            if (keep) {
                lines.push_back(line);
            }
            if (!isEnv) {
                envStart = lines.size();
            }
        }
        return lines;
    }

    // Returns the message of the CvErrorBase that launch throws, or a fixed text when nothing is
    // thrown. The reference dynamic_cast throws bad_cast if the error is not a runtime_error.
    static std::string launchError(const Jvm& jvm) {
        try {
            jvm.launch();
        } catch (const CvErrorBase& e) {
            return dynamic_cast<const std::runtime_error&>(e).what();
        }
        return "no error raised";
    }

    const TempDir dir;
    ScopedEnv env;
    Jvm jvm;
};

TEST_F(JvmLaunchTest, PassesArgumentsAndEnvironmentToTheEntryAndClosesTheLibrary) {
    const RecordedLog log;
    jvm.launch();
    // Nothing is kept between launches: the second one runs the same way.
    jvm.launch();

    const std::vector<std::string> oneCall = {
        "call 1",
        "argc 4",
        "argv 0 " + kExe,
        "argv 1 -Dgreeting=hello world",
        "argv 2 Main",
        "argv 3 100%s",
        "contract ok",
        "env CORVANE_JVM_TEST_VAR=with = sign",
        "env DYLD_LIBRARY_PATH=/bundle/Contents/app:/usr/lib",
        "end",
    };
    std::vector<std::string> twoCalls = oneCall;
    twoCalls.insert(twoCalls.end(), oneCall.begin(), oneCall.end());
    // Only the two variables the Jvm adds are kept, because the rest of the inherited environment
    // differs between systems.
    EXPECT_EQ(record({"DYLD_LIBRARY_PATH", "CORVANE_JVM_TEST_VAR"}), twoCalls);
    // After launch returns, the library must no longer be loaded.
    EXPECT_FALSE(isLoaded(CORVANE_TEST_STUB_ZARN));

    // Expected block size from the packing rule in expectedBlockSize. For example, path "/p" with
    // argument "a" and no variables gives 40 + 3 + 16 + 2 = 61.
    const std::string size = std::to_string(launchtest::expectedBlockSize(
        CORVANE_TEST_STUB_ZARN, jvm.getArguments(), jvm.getEnvVariableNames(), jvm.getEnvVariableValues()));
    // Each launch writes four trace records: the size twice, then the initialisation, then the
    // library path.
    ASSERT_EQ(log.records.size(), 8u);
    for (std::size_t run = 0; run != 2; ++run) {
        const Record* const r = &log.records[run * 4];
        EXPECT_EQ(r[0], (Record{"TRACE", "JvmLauncher.cpp", 319, "initJvmlLauncherData",
                                "Need " + size + " bytes for JvmlLauncherData buffer"}));
        EXPECT_EQ(r[1], r[0]);
        EXPECT_EQ(r[2].fileName + ":" + std::to_string(r[2].lineNum) + " " + r[2].funcName,
                  "JvmLauncher.cpp:316 initJvmlLauncherData");
        // The block address differs between runs, so only its hexadecimal form is matched.
        EXPECT_TRUE(std::regex_match(r[2].message, std::regex("Initialized " + size + " bytes at 0x[0-9a-f]+ address")))
            << r[2].message;
        EXPECT_EQ(r[3], (Record{"TRACE", "JvmLauncher.cpp", 207, "launch",
                                "JVM library: \""s + CORVANE_TEST_STUB_ZARN + "\""}));
    }
}

// CORVANE_DEBUG is remembered before it is set here, so the fixture restores it. With it on,
// launch prints the library path, each argument and each environment entry to standard error.
TEST_F(JvmLaunchTest, WritesTheBlockToTheDebugOutputBeforeTheCall) {
    env.remember("CORVANE_DEBUG");
    ::setenv("CORVANE_DEBUG", "true", 1);
    CapturedStderr err;
    jvm.launch();

    EXPECT_EQ(err.text(), "zarn lib: ["s + CORVANE_TEST_STUB_ZARN +
                              "]\n"
                              "zarn arg[0]: [" +
                              kExe +
                              "]\n"
                              "zarn arg[1]: [-Dgreeting=hello world]\n"
                              "zarn arg[2]: [Main]\n"
                              "zarn arg[3]: [100%s]\n"
                              "env var[0]: DYLD_LIBRARY_PATH=[/bundle/Contents/app:/usr/lib]\n"
                              "env var[1]: CORVANE_JVM_TEST_VAR=[with = sign]\n");
}

// STUBZARN_RESULT sets the stub's return value. Any non-zero value, negative included, makes
// launch throw, and the library is still unloaded afterwards.
TEST_F(JvmLaunchTest, ANonZeroResultFailsTheLaunch) {
    const struct { const char* result; } cases[] = {{"1"}, {"-1"}, {"42"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ::setenv("STUBZARN_RESULT", c.result, 1);
        EXPECT_EQ(launchError(jvm), "JvmLauncher.cpp(214) at launch(): Failed to launch JVM");
        EXPECT_FALSE(isLoaded(CORVANE_TEST_STUB_ZARN));
    }
    // The entry was called each time.
    const std::vector<std::string> lines = record({});
    // The record file accumulates across the three launches, so three "contract ok" lines show the
    // entry ran each time.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "contract ok"), 3);
}

// Calls dlopen on the same path to get the loader's own error text, which the launch error must
// quote verbatim. The result is empty if dlerror reports nothing.
std::string dlopenErrorText(const std::string& path) {
    EXPECT_EQ(dlopen(path.c_str(), RTLD_LAZY), nullptr);
    const char* const text = dlerror();
    return text ? text : "";
}

// A missing library throws while loading. This happens before the stub writes anything and before
// any variable is set, as the absent record file and the unset CORVANE_JVM_TEST_VAR show.
TEST_F(JvmLaunchTest, AMissingLibraryFailsBeforeTheEntryAndTheEnvironmentAreTouched) {
    const std::string missing = dir / "runtime/Contents/Home/lib/libzarn.dylib";
    jvm.setPath(missing);

    EXPECT_EQ(launchError(jvm),
              "UnixDll.cpp(39) at loadLibrary(): dlopen(" + missing + ") failed. Error: " + dlopenErrorText(missing));
    EXPECT_FALSE(std::filesystem::exists(dir / "record"));
    EXPECT_EQ(std::getenv("CORVANE_JVM_TEST_VAR"), nullptr);
}

TEST_F(JvmLaunchTest, ALibraryWithoutTheEntryFailsAndIsClosed) {
    // The C library is at hand on every system and has no "ZARN_Launch".
    Dl_info info{};
    // dladdr on fopen finds the C library's file, which gives a loadable library that lacks the
    // entry symbol.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fopen), &info), 0);
    const std::string libc = info.dli_fname;
    void* const handle = dlopen(libc.c_str(), RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "ZARN_Launch"), nullptr);
    // dlerror is read straight after the failed dlsym, so the expected text is the same one launch
    // reports.
    const std::string loaderText = dlerror();
    dlclose(handle);
    jvm.setPath(libc);

    EXPECT_EQ(launchError(jvm),
              "UnixDll.cpp(58) at getFunction(): dlsym(" + libc + ", ZARN_Launch) failed. Error: " + loaderText);
    EXPECT_FALSE(std::filesystem::exists(dir / "record"));
    EXPECT_EQ(std::getenv("CORVANE_JVM_TEST_VAR"), nullptr);
}

TEST_F(JvmLaunchTest, ReenteringWithoutAnExportedMainIsReportedByTheStub) {
    // The test binary exports no main, so the stub cannot re-enter it: it says so and fails the call.
    ::setenv("STUBZARN_REENTER", "1", 1);
    EXPECT_EQ(launchError(jvm), "JvmLauncher.cpp(214) at launch(): Failed to launch JVM");
    // The record holds only the stub's error line, with none of the usual call lines.
    EXPECT_EQ(record({}), std::vector<std::string>{"error main not found"});
}

}  // namespace
