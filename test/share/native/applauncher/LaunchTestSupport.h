// Helpers of the JVM launch tests: recorded log records, environment variables set for one
// test, standard error captured while a test writes to it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.h"
#include "TestSupport.h"

namespace launchtest {

struct Record {
    std::string level;
    std::string fileName;
    int lineNum;
    std::string funcName;
    std::string message;

    bool operator==(const Record& o) const {
        return level == o.level && fileName == o.fileName && lineNum == o.lineNum && funcName == o.funcName &&
               message == o.message;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "[" << r.level << " " << r.fileName << ":" << r.lineNum << " (" << r.funcName << ")] " << r.message;
}

/// The size of a launch data block as the hand-over contract defines it: the 40-byte header, the
/// path, the argument pointer array with its null entry, the argument texts, and the name and
/// value pointer arrays with their texts, all packed.
inline int expectedBlockSize(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& names, const std::vector<std::string>& values) {
    std::size_t size = 40 + path.size() + 1 + 8 * (args.size() + 1) + 8 * names.size() + 8 * values.size();
    for (const auto* list : {&args, &names, &values}) {
        for (const std::string& s : *list) {
            size += s.size() + 1;
        }
    }
    return static_cast<int>(size);
}

/// Points the default logger at itself while it lives and keeps every record.
class RecordedLog : public LogAppender {
public:
    RecordedLog() : saved(&Logger::defaultLogger().getAppender()) { Logger::defaultLogger().setAppender(*this); }
    ~RecordedLog() override { Logger::defaultLogger().setAppender(*saved); }
    RecordedLog(const RecordedLog&) = delete;
    RecordedLog& operator=(const RecordedLog&) = delete;

    void append(const LogEvent& e) override {
        records.push_back({e.logLevel, e.fileName, e.lineNum, e.funcName, e.message});
    }

    std::vector<Record> withLevel(const std::string& level) const {
        std::vector<Record> result;
        for (const Record& r : records) {
            if (r.level == level) {
                result.push_back(r);
            }
        }
        return result;
    }

    std::vector<Record> records;

private:
    LogAppender* saved;
};

/// Sets (a value) or removes (std::nullopt) environment variables, and restores them at the end.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            remember(name);
            set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved) {
            set(name, value);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    /// Remembers a variable that the code under test will set, so that it is restored too.
    void remember(const std::string& name) {
        if (saved.count(name) == 0) {
            const char* const value = std::getenv(name.c_str());
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved;
};

/// Sends standard error into a file while it lives; `text()` returns what was written so far.
class CapturedStderr {
public:
    CapturedStderr() : file(dir / "stderr") {
        std::fflush(stderr);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot create " + file);
        }
        savedFd = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() {
        std::fflush(stderr);
        return testsupport::readFile(file);
    }

private:
    void restore() {
        if (savedFd >= 0) {
            std::fflush(stderr);
            ::dup2(savedFd, 2);
            ::close(savedFd);
            savedFd = -1;
        }
    }

    testsupport::TempDir dir;
    std::string file;
    int savedFd = -1;
};

}  // namespace launchtest
