// Open-file failures and descriptor use of the configuration readers, provoked through the
// process's limit on open descriptors: a limit binds root as well, unlike file permissions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <ostream>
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

// What `action` raised, or null. With descriptors used up nothing but the action itself may run:
// the undefined-behaviour sanitizer opens a pipe whenever it meets a dynamic type it has not
// checked before, so messages are read only afterwards, and every path under test is taken
// once beforehand with descriptors to spare.
std::exception_ptr errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct Raised {
    std::string what;
    std::string raw;
    bool operator==(const Raised& other) const { return what == other.what && raw == other.raw; }
};

std::ostream& operator<<(std::ostream& out, const Raised& r) {
    return out << "{" << r.what << " | " << r.raw << "}";
}

// The texts of the CvError in `error`; empty texts when there is none.
Raised raised(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const CvError<std::runtime_error>& e) {
        return {e.what(), e.rawMessage()};
    } catch (const std::exception& e) {
        return {std::string("unexpected exception: ") + e.what(), ""};
    }
}

Raised cfgError(int line, const std::string& raw) {
    return {"CfgFile.cpp(" + std::to_string(line) + ") at load(): " + raw, raw};
}

TEST(PackageFileOpenTest, ExistingFileThatCannotBeOpenedIsAnError) {
    TempDir dir;
    const std::string path = dir / ".package";
    writeFile(path, "demo\n");
    NopLogAppender quiet;
    LogAppender& saved = Logger::defaultLogger().getAppender();
    Logger::defaultLogger().setAppender(quiet);

    const std::exception_ptr withDescriptors = errorOf([&] { PackageFile::loadFromAppDir(dir.path()); });
    // A missing package file is no error, so the error type is met here first (see errorOf).
    const std::exception_ptr sample = errorOf([] { throw makeException("sample", CV_SOURCE_POS("sample", 1)); });
    std::exception_ptr withoutDescriptors;
    {
        const DescriptorsUsedUp noneLeft(0);
        withoutDescriptors = errorOf([&] { PackageFile::loadFromAppDir(dir.path()); });
    }
    Logger::defaultLogger().setAppender(saved);

    EXPECT_EQ(raised(withDescriptors), Raised());
    EXPECT_EQ(raised(sample).raw, "sample");
    const std::string raw = "Error opening \"" + path + "\" file: " + std::strerror(EMFILE);
    EXPECT_EQ(raised(withoutDescriptors), (Raised{"PackageFile.cpp(49) at loadFromAppDir(): " + raw, raw}));
}

TEST(CfgFileDescriptorTest, FileIsClosedOnEveryPath) {
    TempDir dir;
    writeFile(dir / "good.cfg", "[ArgOptions]\narguments=a\n");
    writeFile(dir / "bad.cfg", "[ArgOptions]\narguments=a\n[JavaOptions\n");
    const std::vector<std::function<void()>> loads = {
        [&] { CfgFile::load(dir / "good.cfg"); },
        [&] { CfgFile::load(dir / "bad.cfg"); },
        [&] { CfgFile::load(dir.path()); },
        [&] { CfgFile::load(dir / "absent.cfg"); },
    };
    std::vector<std::exception_ptr> errors;
    errors.reserve(2 * loads.size());
    for (const auto& load : loads) {
        errors.push_back(errorOf(load));
    }
    {
        // One descriptor to spare: a file left open by one load makes the next one fail to open.
        const DescriptorsUsedUp oneLeft(1);
        for (const auto& load : loads) {
            errors.push_back(errorOf(load));
        }
    }

    std::vector<Raised> texts;
    texts.reserve(errors.size());
    for (const auto& error : errors) {
        texts.push_back(raised(error));
    }
    const std::vector<Raised> once = {
        Raised(),
        cfgError(184, "Error parsing [" + (dir / "bad.cfg") + "] file at 3: Missing ']' character"),
        cfgError(220, "Failed to read \"" + dir.path() + "\" file up to the end: " + std::strerror(EISDIR)),
        cfgError(157, "Error opening \"" + (dir / "absent.cfg") + "\" file: " + std::strerror(ENOENT)),
    };
    std::vector<Raised> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(texts, twice);
}

TEST(CfgFileDescriptorTest, TooManyOpenFilesFailsToOpen) {
    TempDir dir;
    const std::string path = dir / "good.cfg";
    writeFile(path, "[ArgOptions]\narguments=a\n");
    const std::exception_ptr missing = errorOf([&] { CfgFile::load(dir / "absent.cfg"); });
    std::exception_ptr error;
    {
        const DescriptorsUsedUp noneLeft(0);
        error = errorOf([&] { CfgFile::load(path); });
    }
    EXPECT_NE(missing, nullptr);
    EXPECT_EQ(raised(error), cfgError(157, "Error opening \"" + path + "\" file: " + std::strerror(EMFILE)));
}

}  // namespace
