// Open-file failures and descriptor use of the configuration readers, provoked through the
// process's limit on open descriptors: a limit binds root as well, unlike file permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "Log.h"
#include "PackageFile.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// Uses up every descriptor the process may open but `freeCount`; restores all on destruction.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int freeCount) {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0) {
            throw std::runtime_error(std::string("getrlimit: ") + std::strerror(errno));
        }
        rlimit lowered = saved;
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
        }
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            held.push_back(fd);
        }
        for (int i = 0; i < freeCount && !held.empty(); ++i) {
            close(held.back());
            held.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (const int fd : held) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved{};
    std::vector<int> held;
};

// Runs `action` and returns the raw message of the CvError it raises, or "" when it raises none.
std::string rawErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CvError<std::runtime_error>& e) {
        return e.rawMessage();
    }
    return "";
}

TEST(PackageFileOpenTest, ExistingFileThatCannotBeOpenedIsAnError) {
    TempDir dir;
    const std::string path = dir / ".package";
    writeFile(path, "demo\n");
    NopLogAppender quiet;
    LogAppender& saved = Logger::defaultLogger().getAppender();
    Logger::defaultLogger().setAppender(quiet);

    const std::string raw = "Error opening \"" + path + "\" file: " + std::strerror(EMFILE);
    std::string what;
    std::string rawMessage;
    {
        const DescriptorsUsedUp noneLeft(0);
        try {
            PackageFile::loadFromAppDir(dir.path());
        } catch (const CvError<std::runtime_error>& e) {
            what = e.what();
            rawMessage = e.rawMessage();
        }
    }
    Logger::defaultLogger().setAppender(saved);
    EXPECT_EQ(what, "PackageFile.cpp(49) at loadFromAppDir(): " + raw);
    EXPECT_EQ(rawMessage, raw);
}

TEST(CfgFileDescriptorTest, FileIsClosedOnEveryPath) {
    TempDir dir;
    writeFile(dir / "good.cfg", "[ArgOptions]\narguments=a\n");
    writeFile(dir / "bad.cfg", "[ArgOptions]\narguments=a\n[JavaOptions\n");
    const std::string badRaw = "Error parsing [" + (dir / "bad.cfg") + "] file at 3: Missing ']' character";
    const std::string dirRaw = "Failed to read \"" + dir.path() + "\" file up to the end: " + std::strerror(EISDIR);

    std::vector<std::string> raised;
    {
        // One descriptor to spare: a file left open by one call makes the next call fail to open.
        const DescriptorsUsedUp oneLeft(1);
        for (int round = 0; round < 2; ++round) {
            raised.push_back(rawErrorOf([&] { CfgFile::load(dir / "good.cfg"); }));
            raised.push_back(rawErrorOf([&] { CfgFile::load(dir / "bad.cfg"); }));
            raised.push_back(rawErrorOf([&] { CfgFile::load(dir.path()); }));
            raised.push_back(rawErrorOf([&] { CfgFile::load(dir / "absent.cfg"); }));
        }
    }
    const std::string absentRaw = "Error opening \"" + (dir / "absent.cfg") + "\" file: " + std::strerror(ENOENT);
    EXPECT_EQ(raised, (std::vector<std::string>{"", badRaw, dirRaw, absentRaw, "", badRaw, dirRaw, absentRaw}));
}

TEST(CfgFileDescriptorTest, TooManyOpenFilesFailsToOpen) {
    TempDir dir;
    writeFile(dir / "good.cfg", "[ArgOptions]\narguments=a\n");
    std::string message;
    {
        const DescriptorsUsedUp noneLeft(0);
        message = rawErrorOf([&] { CfgFile::load(dir / "good.cfg"); });
    }
    EXPECT_EQ(message, "Error opening \"" + (dir / "good.cfg") + "\" file: " + std::strerror(EMFILE));
}

}  // namespace
