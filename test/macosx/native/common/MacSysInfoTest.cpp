/*
 * Tests how SysInfo resolves paths, filters command arguments and reports the running executable's
 * path. The RealPathTree fixture builds a temporary tree of files and symbolic links in SetUp, and
 * each getRealPath test sends NUL-terminated paths into that tree. ProcessArgs swaps the global
 * SysInfo::argc and SysInfo::argv for one scope and restores them afterwards. The module path test
 * starts the driver program in a child process with the argument "modulepath" and compares what
 * the child prints.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The char vector handed to getRealPath must end in '\0', so the terminator is appended here; an
// empty path gives a buffer holding only that '\0'.
std::vector<char> terminated(const std::string& path) {
    std::vector<char> v(path.begin(), path.end());
    v.push_back('\0');
    return v;
}

// The full message, with its file and function prefix, comes from the std::runtime_error base. A
// reference dynamic_cast throws std::bad_cast when e is not also a runtime_error, and that fails
// the test.
std::string whatOf(const CvErrorBase& e) {
    return dynamic_cast<const std::runtime_error&>(e).what();
}

// A tree of files and links:
//   real/app             regular file
//   bin/app      -> ../real/app
//   chain        -> bin/app
//   x/l1         -> ../y/l2
//   y/l2         -> ../real/app
//   abs          -> <root>/real/app
//   linkdir      -> real
//   linkbin      -> bin
//   dangling     -> missing/app
//   long         -> deep/<more than 1024 bytes of directories>/app
class RealPathTree : public ::testing::Test {
protected:
    // Relative link contents are resolved by the OS from the link's own directory, so
    // "../real/app" stored in bin/ points at real/app.
    void SetUp() override {
        testsupport::writeFile(tmp / "real/app", "x");
        fs::create_directories(tmp / "bin");
        fs::create_symlink("../real/app", tmp / "bin/app");
        fs::create_symlink("bin/app", tmp / "chain");
        fs::create_directories(tmp / "x");
        fs::create_directories(tmp / "y");
        fs::create_symlink("../y/l2", tmp / "x/l1");
        fs::create_symlink("../real/app", tmp / "y/l2");
        fs::create_symlink(tmp / "real/app", tmp / "abs");
        fs::create_directory_symlink("real", tmp / "linkdir");
        fs::create_directory_symlink("bin", tmp / "linkbin");
        fs::create_symlink("missing/app", tmp / "dangling");
        longContent = "deep";
        // Each pass adds 201 bytes: 4 + 6*201 = 1210 is still below 1300, and 4 + 7*201 = 1411
        // ends the loop. With "/app" the content is 1415 bytes, past the 1024 mark the test
        // checks.
        while (longContent.size() < 1300) {
            longContent += "/" + std::string(200, 'd');
        }
        longContent += "/app";
        testsupport::writeFile(tmp / longContent, "x");
        fs::create_symlink(longContent, tmp / "long");
    }

    // Every entry of the tree lives under this directory, and its path is the root r used in the
    // expectations.
    const testsupport::TempDir tmp;
    std::string longContent;
};

}  // namespace

// A relative link content is joined to the link's directory with no clean-up. For example, chain
// gives r/bin/app, which is again a link, so the result becomes r/bin/../real/app. An absolute
// content replaces the whole path.
TEST_F(RealPathTree, FollowsTheFinalComponentsLinksJoiningRelativeContentToTheLinksDirectory) {
    const std::string r = tmp.path();
    const struct {
        std::string path, expected;
    } cases[] = {
        {r + "/real/app", r + "/real/app"},
        {r + "/bin/app", r + "/bin/../real/app"},
        {r + "/chain", r + "/bin/../real/app"},
        {r + "/x/l1", r + "/x/../y/../real/app"},
        {r + "/abs", r + "/real/app"},
        // Directories on the way stay as given, also when they are links.
        {r + "/linkdir/app", r + "/linkdir/app"},
        {r + "/linkbin/app", r + "/linkbin/../real/app"},
        {r + "/real/", r + "/real/"},
        // A dangling link at the end of a chain: its content is all there is to say.
        {r + "/dangling", r + "/missing/app"},
        // Contents of any length, not cut at 1024 bytes.
        {r + "/long", r + "/" + longContent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // SCOPED_TRACE adds the input path to any failure, so one loop can report each case on its
        // own.
        const std::string result = SysInfo::getRealPath(terminated(c.path));
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(RealPathTree, RelativePathsStayRelativeToTheCurrentDirectory) {
    // The current directory stays switched to the tree root while inRoot lives, so the relative
    // inputs resolve; the results gain no directory prefix.
    const testsupport::CurrentDirectory inRoot(tmp.path());
    const struct {
        std::string path, expected;
    } cases[] = {
        {"real/app", "real/app"},
        {"bin/app", "bin/../real/app"},
        {"chain", "bin/../real/app"},
        {"./x/l1", "./x/../y/../real/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SysInfo::getRealPath(terminated(c.path)), c.expected);
    }
}

// Forty links in a row resolve. A chain of 41 fails, and so does a two-link loop. Both report the
// loop error as a readlink failure on the path first passed in, not on the link where the limit
// was hit.
TEST_F(RealPathTree, FollowsFortyLinksAndRaisesTheLoopErrorBeyond) {
    // link1 -> link2 -> ... -> linkN -> real/app: N links in a row.
    const auto makeChain = [this](const std::string& prefix, int n) {
        for (int i = 1; i <= n; ++i) {
            // All links sit directly in tmp, so "real/app" and the next link's bare name resolve
            // from there.
            const std::string target = i == n ? "real/app" : prefix + std::to_string(i + 1);
            fs::create_symlink(target, tmp / (prefix + std::to_string(i)));
        }
        return tmp / (prefix + "1");
    };
    EXPECT_EQ(SysInfo::getRealPath(terminated(makeChain("f", 40))), tmp / "real/app");

    fs::create_symlink("loop-b", tmp / "loop-a");
    fs::create_symlink("loop-a", tmp / "loop-b");
    for (const std::string& start : {makeChain("g", 41), tmp / "loop-a"}) {
        SCOPED_TRACE(start);
        try {
            SysInfo::getRealPath(terminated(start));
            FAIL() << "no exception";
        } catch (const CvErrorBase& e) {
            // rawMessage carries only the text. what() adds the source file and function prefix in
            // front of it.
            EXPECT_EQ(std::string(e.rawMessage()),
                      "readlink(" + start + ") failed. Error: Too many levels of symbolic links");
            EXPECT_EQ(whatOf(e), "MacSysInfo.cpp(54) at getRealPath(): readlink(" + start +
                                     ") failed. Error: Too many levels of symbolic links");
        }
    }
}

// The lstat error text follows the failure: a missing entry or an empty path gives "No such file
// or directory", and a name below a regular file gives "Not a directory".
TEST_F(RealPathTree, MissingPathRaisesTheLstatError) {
    for (const std::string& path : {tmp / "missing", tmp / "real/app/below", std::string()}) {
        SCOPED_TRACE(path);
        const std::string text =
            path.find("below") == std::string::npos ? "No such file or directory" : "Not a directory";
        try {
            SysInfo::getRealPath(terminated(path));
            FAIL() << "no exception";
        } catch (const CvErrorBase& e) {
            EXPECT_EQ(whatOf(e), "MacSysInfo.cpp(41) at getRealPath(): lstat(" + path + ") failed. Error: " + text);
        }
    }
}

namespace {

// Sets SysInfo::argc / argv for its lifetime, as main does on its first entry.
class ProcessArgs {
public:
    // The arguments are moved into strings first, and pointers into them are taken afterwards.
    // strings is not changed again, so the pointers stay valid. For an empty argument, &s[0]
    // points at that string's terminator. The trailing nullptr follows the argv convention and is
    // not counted in argc.
    explicit ProcessArgs(std::vector<std::string> args)
        : strings(std::move(args)), savedArgc(SysInfo::argc), savedArgv(SysInfo::argv) {
        for (std::string& s : strings) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
        SysInfo::argc = static_cast<int>(strings.size());
        SysInfo::argv = pointers.data();
    }
    // The previous values are restored so that later tests see the process's real arguments again.
    ~ProcessArgs() {
        SysInfo::argc = savedArgc;
        SysInfo::argv = savedArgv;
    }
    // A copy would hold pointers into the original's strings and would restore the saved values a
    // second time.
    ProcessArgs(const ProcessArgs&) = delete;
    ProcessArgs& operator=(const ProcessArgs&) = delete;

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int savedArgc;
    char** savedArgv;
};

}  // namespace

// Any argument that starts with exactly "-psn_" is removed, with case and position mattering.
// WITHOUT_PROGRAM_NAME also drops the first entry, and WITH_PROGRAM_NAME drops argv[0] only when
// it has the prefix. An empty argv gives empty results.
TEST(MacSysInfo, GetCommandArgsDropsProcessSerialNumbers) {
    using V = std::vector<std::string>;
    const struct {
        V argv;
        V withoutName;
        V withName;
    } cases[] = {
        {{"/b/App", "-psn_0_12345", "one", "-psn_x", "two"}, {"one", "two"}, {"/b/App", "one", "two"}},
        {{"/b/App", "-psn", "-PSN_0_1", "-psn_", "", " -psn_1"},
         {"-psn", "-PSN_0_1", "", " -psn_1"},
         {"/b/App", "-psn", "-PSN_0_1", "", " -psn_1"}},
        {{"/b/App"}, {}, {"/b/App"}},
        {{"-psn_0_1", "a"}, {"a"}, {"a"}},  // the program name is dropped too when it has the prefix
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const ProcessArgs args(c.argv);
        EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME), c.withoutName);
        EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::WITH_PROGRAM_NAME), c.withName);
    }
}

namespace {

// Every call must exit with 0 and write nothing to stderr. The returned stdout ends in a newline,
// so callers compare against expected + "\n".
std::string modulePathOf(const std::string& program, const testsupport::ProcessOptions& options = {}) {
    const testsupport::ProcessResult r = testsupport::runProcess(program, {"modulepath"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

}  // namespace

// A "." or ".." among the last three names of the path, counting names taken from link contents,
// makes the result the canonical path. Otherwise the path as given is only made absolute, and a
// final link is followed. Each case runs twice, the second time with a different argv[0].
TEST(MacSysInfo, ProcessModulePathIsThePathTheProgramWasStartedWithMadeAbsoluteAndWithoutDotsNearTheExecutable) {
    const std::string driver = CORVANE_TEST_FRAME_DRIVER;
    const fs::path driverPath(driver);
    // binDir and buildDir are canonical so that they match the results of cases that resolve to
    // real paths.
    const std::string binDir = fs::canonical(driverPath.parent_path()).string();
    const std::string name = driverPath.filename().string();
    const std::string buildDir = fs::canonical(driverPath.parent_path().parent_path()).string();
    const std::string binName = driverPath.parent_path().filename().string();

    const testsupport::TempDir tmp;
    const std::string r = tmp.path();
    // cr differs from r when the temporary directory lies below a link. Resolved results are
    // expected in this canonical form.
    const std::string cr = fs::canonical(tmp.path()).string();
    testsupport::copyFile(driver, tmp / "real/app");
    // The C++ escape leaves one literal backslash in the file name.
    testsupport::copyFile(driver, tmp / "real/back\\slash");
    testsupport::copyFile(driver, tmp / "b.app/Contents/MacOS/app");
    fs::create_directories(tmp / "links");
    fs::create_symlink("../real/app", tmp / "links/app");
    fs::create_symlink("links/app", tmp / "chain");
    fs::create_symlink(driver, tmp / "abs");
    fs::create_directory_symlink("real", tmp / "linkdir");
    // "..." and ".d" are ordinary directory names, not dot components, so they do not trigger
    // resolution.
    fs::create_directory_symlink("real", tmp / "...");
    fs::create_directory_symlink("real", tmp / ".d");

    const struct {
        std::string program;
        std::string cwd;
        std::string expected;
    } cases[] = {
        {driver, "", driver},
        {binName + "/" + name, buildDir, buildDir + "/" + binName + "/" + name},
        {r + "/abs", "", driver},
        {"abs", cr, driver},
        // Without a "." or ".." component, directory links on the way stay as they were given.
        {r + "/linkdir/app", "", r + "/linkdir/app"},
        {r + "/.../app", "", r + "/.../app"},
        {r + "/.d/app", "", r + "/.d/app"},
        // Nor with one above the last three names: going up three names from the path as given
        // reaches the same directory as going up from its real path.
        {r + "/real/../b.app/Contents/MacOS/app", "", r + "/real/../b.app/Contents/MacOS/app"},
        {"../b.app/Contents/MacOS/app", cr + "/links", cr + "/links/../b.app/Contents/MacOS/app"},
        {r + "/./b.app/Contents/MacOS/app", "", r + "/./b.app/Contents/MacOS/app"},
        {r + "/b.app/./Contents/MacOS/app", "", r + "/b.app/./Contents/MacOS/app"},
        {r + "/b.app/Contents/../Contents/MacOS/app", "", r + "/b.app/Contents/../Contents/MacOS/app"},
        // With one among the last three names (also in a link's content), the directory is its
        // real path: going up from the result by name must reach the directories around the
        // executable.
        {r + "/b.app/Contents/MacOS/../MacOS/app", "", cr + "/b.app/Contents/MacOS/app"},
        {r + "/b.app/Contents/MacOS/./app", "", cr + "/b.app/Contents/MacOS/app"},
        {r + "/b.app/Contents/./MacOS/app", "", cr + "/b.app/Contents/MacOS/app"},
        {"./" + name, binDir, binDir + "/" + name},
        {r + "/real/./app", "", cr + "/real/app"},
        {r + "/real/../real/app", "", cr + "/real/app"},
        {r + "/real/./back\\slash", "", cr + "/real/back\\slash"},
        {r + "/links/../real/app", "", cr + "/real/app"},
        {"../real/app", cr + "/links", cr + "/real/app"},
        {r + "/linkdir/../linkdir/app", "", cr + "/real/app"},
        {r + "/links/app", "", cr + "/real/app"},
        {"links/app", cr, cr + "/real/app"},
        {r + "/chain", "", cr + "/real/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " from " + c.cwd);
        testsupport::ProcessOptions options;
        options.cwd = c.cwd;
        EXPECT_EQ(modulePathOf(c.program, options), c.expected + "\n");
        // argv[0] is not where the path comes from.
        options.argv0 = "/nowhere/else";
        EXPECT_EQ(modulePathOf(c.program, options), c.expected + "\n");
    }
}
