/*
 * Tests AppLauncher's configuration file lookup, its check of the library path variable, and how
 * it builds a Jvm from an expanded configuration file. RecordedLog captures log records while it
 * lives, so the tests can compare trace output. ScopedEnv sets or unsets environment variables for
 * its scope. The configuration file name is derived from this test binary's own path, so the test
 * files are written under that name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "AppLauncher.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "LaunchTestSupport.h"
#include "SysInfo.h"
#include "TestSupport.h"

using launchtest::RecordedLog;
using launchtest::ScopedEnv;
using testsupport::TempDir;

namespace {

/// The configuration file name the launcher derives from the running executable (this test binary).
std::string cfgFileName() {
    // For example, a binary at /b/tests gives "tests.cfg".
    return FileUtils::basename(SysInfo::getProcessModulePath()) + ".cfg";
}

}  // namespace

// Search directories are checked in order, with one trace record for each candidate, and the check
// stops at the first hit. When none hold the file, the app directory's path is returned without a
// check and without a record, even when that directory does not exist.
TEST(AppLauncherTest, CfgFileComesFromTheFirstSearchDirectoryHoldingIt) {
    const TempDir tmp;
    testsupport::writeFile(tmp / ("user2/" + cfgFileName()), "");
    testsupport::writeFile(tmp / ("app/" + cfgFileName()), "");
    struct Case {
        const char* name;
        std::vector<std::string> searchDirs;
        std::string expected;
    };
    const Case cases[] = {
        {"no search directories", {}, tmp / ("app/" + cfgFileName())},
        {"found in the second", {tmp / "user1", tmp / "user2"}, tmp / ("user2/" + cfgFileName())},
        {"found in none: the app directory, unchecked", {tmp / "user1"}, tmp / ("app/" + cfgFileName())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppLauncher launcher;
        launcher.setAppDir(tmp / "app");
        for (const std::string& dir : c.searchDirs) {
            launcher.addCfgFileSearchDir(dir);
        }
        const RecordedLog log;
        EXPECT_EQ(c.expected, launcher.getCfgFilePath());
        // The expected records are built by the same rule: one record per directory, up to and
        // including the hit.
        std::vector<launchtest::Record> expectedLog;
        for (const std::string& dir : c.searchDirs) {
            const std::string candidate = dir + "/" + cfgFileName();
            expectedLog.push_back(
                {"TRACE", "AppLauncher.cpp", 170, "getCfgFilePath", "Check [" + candidate + "] file exit"});
            if (candidate == c.expected) {
                break;
            }
        }
        EXPECT_EQ(expectedLog, log.records);
    }
    AppLauncher missing;
    EXPECT_EQ(tmp / ("nowhere/" + cfgFileName()), missing.setAppDir(tmp / "nowhere").getCfgFilePath());
}

// The app directory counts only as a whole colon-separated entry. "/app/" does not match,
// "::/app::" matches despite its empty entries, and an unset or empty variable gives false.
TEST(AppLauncherTest, LibEnvVariableListsAppDirOnlyAsAWholeEntry) {
    struct Case {
        std::optional<std::string> value;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, false}, {"", false},      {"/app", true},       {"/a:/app", true},    {"/app:/b", true},
        {"::/app::", true},    {"/app/", false}, {"/app:x/app", true}, {"/ap:/appx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        const ScopedEnv env({{"CORVANE_TEST_LIB_PATH", c.value}});
        AppLauncher launcher;
        launcher.setAppDir("/app").setLibEnvVariableName("CORVANE_TEST_LIB_PATH");
        EXPECT_EQ(c.expected, launcher.libEnvVariableContainsAppDir());
    }
}

// $ROOTDIR, $APPDIR and $BINDIR expand to the root directory, the app directory and the
// executable's directory. app.runtime overrides the default runtime directory. The first library
// candidate is missing there, so the second one is used. The library variable keeps its old value
// and gains ":" plus the app directory.
TEST(AppLauncherTest, CreatesTheJvmFromTheExpandedConfiguration) {
    const TempDir tmp;
    testsupport::writeFile(tmp / ("app/" + cfgFileName()),
                           "[Application]\napp.runtime=$ROOTDIR/rt\napp.classpath=$APPDIR/a.jar\n"
                           "app.mainclass=Main\n[ArgOptions]\narguments=$BINDIR\n");
    testsupport::writeFile(tmp / "rt/lib/second.so", "");
    const ScopedEnv env({{"CORVANE_TEST_LIB_PATH", std::optional<std::string>("/usr/lib")}});
    AppLauncher launcher;
    launcher.setAppDir(tmp / "app")
        .setRootDir(tmp.path())
        .setDefaultRuntimeDir(tmp / "unused")
        .setLibEnvVariableName("CORVANE_TEST_LIB_PATH")
        .addJvmLibCandidate("lib/first.so")
        .addJvmLibCandidate("lib/second.so");
    const RecordedLog log;
    const std::unique_ptr<Jvm> jvm = launcher.createJvmLauncher();
    const std::string exe = SysInfo::getProcessModulePath();
    EXPECT_EQ(tmp / "rt/lib/second.so", jvm->getPath());
    const std::vector<std::string> expectedArgs = {
        exe, "-classpath", tmp / "app/a.jar", "-Dcorvane.app-path=" + exe, "Main", FileUtils::dirname(exe)};
    EXPECT_EQ(expectedArgs, jvm->getArguments());
    EXPECT_EQ(std::vector<std::string>{"CORVANE_TEST_LIB_PATH"}, jvm->getEnvVariableNames());
    EXPECT_EQ(std::vector<std::string>{"/usr/lib:" + tmp / "app"}, jvm->getEnvVariableValues());
}

// With no app.runtime in the configuration file, the default runtime directory is searched. When
// no candidate exists there, the error names that directory.
TEST(AppLauncherTest, MissingRuntimeLibraryNamesTheRuntimeDirectory) {
    const TempDir tmp;
    testsupport::writeFile(tmp / ("app/" + cfgFileName()), "[Application]\napp.mainclass=Main\n");
    AppLauncher launcher;
    launcher.setAppDir(tmp / "app").setDefaultRuntimeDir(tmp / "rt").addJvmLibCandidate("lib/libzarn.dylib");
    const RecordedLog log;
    try {
        launcher.createJvmLauncher();
        FAIL() << "no error raised";
    } catch (const CvErrorBase& e) {
        EXPECT_EQ("Failed to find JVM in \"" + tmp / "rt" + "\" directory.", std::string(e.rawMessage()));
    }
    // The Jvm made before the failure is gone again.
    const std::vector<launchtest::Record> jvmRecords = log.withLevel("TRACE");
    ASSERT_FALSE(jvmRecords.empty());
    EXPECT_EQ("~Jvm", jvmRecords.back().funcName);
}
