/*
 * Tests the Unix file helpers. isFileExists follows links and accepts any kind of entry.
 * toAbsolutePath joins a relative path to the current directory as plain text, with no
 * normalising. It needs getcwd to fit a 1024-byte buffer and reports getcwd's failure as a
 * CvError. stripExeSuffix leaves every path unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

// A dangling link counts as absent, so links are followed. "file/below" is absent because a file
// has no entries. The path with an embedded NUL is expected to be absent even though its text
// before the NUL names an existing directory.
TEST(UnixFileUtils, IsFileExistsFollowsLinksAndAcceptsAnyEntry) {
    const testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "file", "x");
    fs::create_directory(tmp / "dir");
    fs::create_symlink("file", tmp / "good-link");
    fs::create_symlink("missing", tmp / "dangling-link");
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {tmp / "file", true},
        {tmp / "dir", true},
        {tmp / "dir/", true},
        {tmp / "good-link", true},
        {tmp / "dangling-link", false},
        {tmp / "missing", false},
        {tmp / "file/below", false},
        {tmp / std::string("dir\0/file", 9), false},
        {"/dev/null", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::isFileExists(c.path), c.exists);
    }
}

TEST(UnixFileUtils, ToAbsolutePathJoinsRelativePathsToTheCurrentDirectory) {
    const testsupport::TempDir tmp;
    // Made canonical so the expected prefix matches what getcwd reports when the temporary path
    // passes through a symbolic link.
    const std::string cwd = fs::canonical(tmp.path()).string();
    const testsupport::CurrentDirectory inTmp(cwd);
    const struct {
        std::string path, expected;
    } cases[] = {
        {"/x", "/x"},      {"\\x", "\\x"},        {"/a/../b/", "/a/../b/"},
        {"x", cwd + "/x"}, {"./x", cwd + "/./x"}, {"../x", cwd + "/../x"},
        {"", cwd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::toAbsolutePath(c.path), c.expected);
    }
}

namespace {

// A directory path below `root` of exactly `length` bytes, built from components of at most 200.
std::string pathOfLength(std::string root, std::size_t length) {
    // Each pass adds "/" and at most 200 bytes and never passes the target. For example, a 40-byte
    // root with length 1023 grows to 241, 442, 643 and 844; room is then 178, so the last
    // component has 178 bytes and the total is exactly 1023.
    while (root.size() < length) {
        const std::size_t room = length - root.size() - 1;
        root += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
    }
    return root;
}

}  // namespace

TEST(UnixFileUtils, ToAbsolutePathNeedsACurrentDirectoryOfAtMost1023Bytes) {
    const testsupport::TempDir tmp;
    const std::string root = fs::canonical(tmp.path()).string();
    const std::string fits = pathOfLength(root, 1023);
    ASSERT_EQ(fits.size(), 1023u);
    fs::create_directories(fits);
    {
        const testsupport::CurrentDirectory inDir(fits);
        // An empty path gives the current directory itself: 1023 bytes plus the terminator fill
        // the buffer exactly.
        EXPECT_EQ(FileUtils::toAbsolutePath(""), fits);
    }

    // 1024 bytes leave no room for the terminator in the 1024-byte buffer.
    const std::string tooLong = pathOfLength(root, 1024);
    ASSERT_EQ(tooLong.size(), 1024u);
    fs::create_directories(tooLong);
    const testsupport::CurrentDirectory inDir(tooLong);
    // The empty path and the relative path both need the current directory, so both must fail the
    // same way.
    for (const std::string path : {"", "relative"}) {
        SCOPED_TRACE(path);
        try {
            FileUtils::toAbsolutePath(path);
            FAIL() << "no exception";
        } catch (const CvErrorBase& e) {
            // getcwd reports ERANGE when the buffer cannot hold the directory and its terminator.
            EXPECT_STREQ(e.rawMessage(), "getcwd() failed. Error: Numerical result out of range");
            EXPECT_STREQ(dynamic_cast<const std::runtime_error&>(e).what(),
                         "UnixFileUtils.cpp(55) at toAbsolutePath(): getcwd() failed. Error: Numerical result out of "
                         "range");
        }
    }
    // An absolute path needs no current directory.
    EXPECT_EQ(FileUtils::toAbsolutePath("/abs"), "/abs");
}

TEST(UnixFileUtils, StripExeSuffixChangesNothing) {
    for (const std::string path : {"app.exe", "/b/App", "", "a.b/c.exe"}) {
        EXPECT_EQ(FileUtils::stripExeSuffix(path), path);
    }
}
