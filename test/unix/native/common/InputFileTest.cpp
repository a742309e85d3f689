/*
 * Checks which paths InputFile::open accepts and how it reports the rest. Regular files,
 * directories and links to them open. Fifos, links to fifos and the /dev/null and /dev/zero
 * devices are refused with "Not a regular file", which InputFile::refusal also reports. A socket
 * and a missing path fail with the text of open's own errno. A stream it opens must be blocking,
 * close-on-exec and readable to its end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "CStdio.h"
#include "InputFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(InputFile, OpensRegularFilesAndDirectoriesAndRefusesWhatMayNeverEnd) {
    const testsupport::TempDir tmp;
    testsupport::writeFile(tmp / "file", "content\n");
    testsupport::makeDirs(tmp / "dir");
    testsupport::makeFifo(tmp / "fifo");
    testsupport::makeSocket(tmp / "socket");
    fs::create_symlink(tmp / "file", tmp / "link-to-file");
    fs::create_symlink(tmp / "fifo", tmp / "link-to-fifo");
    const std::string refused = "Not a regular file";
    const struct {
        std::string path;
        bool opens;
        // Expected failure text for the path; empty when it opens.
        std::string error;  // of `open`; `refusal` gives it only for a refused kind
        bool refusedKind;
    } cases[] = {
        {tmp / "file", true, "", false},
        {tmp / "link-to-file", true, "", false},
        {tmp / "dir", true, "", false},
        {tmp / "fifo", false, refused, true},
        {tmp / "link-to-fifo", false, refused, true},
        {"/dev/null", false, refused, true},
        {"/dev/zero", false, refused, true},
        {tmp / "socket", false, std::strerror(ENXIO), false},
        {tmp / "missing", false, std::strerror(ENOENT), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        const UniqueFile file(InputFile::open(c.path, error));
        EXPECT_EQ(c.opens, file != nullptr);
        EXPECT_EQ(c.error, error);
        // refusal judges the path alone: it names the refusal for fifos and devices, and stays
        // empty for the socket and the missing path, whose failures come from open itself.
        EXPECT_EQ(c.refusedKind ? refused : "", InputFile::refusal(c.path));
    }
}

TEST(InputFile, StreamReadsInBlockingModeToTheEnd) {
    const testsupport::TempDir tmp;
    const std::string content(100000, 'x');
    testsupport::writeFile(tmp / "file", content);
    std::string error;
    const UniqueFile file(InputFile::open(tmp / "file", error));
    ASSERT_TRUE(file);
    // The stream must not be left non-blocking, or the read below could stop short of the whole
    // file; close-on-exec must be set so that started programs do not inherit it.
    EXPECT_EQ(0, fcntl(fileno(file.get()), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC);
    // One byte more than the content, so a count of exactly content.size() shows that fread
    // reached the end of the file.
    std::string read(content.size() + 1, '\0');
    EXPECT_EQ(content.size(), std::fread(&read[0], 1, read.size(), file.get()));
    read.resize(content.size());
    EXPECT_EQ(content, read);
}
