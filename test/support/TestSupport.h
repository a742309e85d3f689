// Helpers shared by the tests: temporary directories, files and child processes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// A fresh directory under the system's temporary directory, removed with all its content.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "corvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    /// `path()` joined with `relative`.
    std::string operator/(const std::string& relative) const { return dir + "/" + relative; }

private:
    std::string dir;
};

/// Makes `dir` the current directory for its lifetime and goes back to the one before afterwards.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& dir);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string saved;
};

/// Writes `content` to `path`, creating missing parent directories.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
/// Copies a file, keeping its mode bits, creating missing parent directories.
void copyFile(const std::string& from, const std::string& to);
void makeDirs(const std::string& path);
/// Creates a FIFO at `path`, creating missing parent directories.
void makeFifo(const std::string& path);
/// Creates a Unix domain socket file at `path` (bound, nobody listening), creating missing parent
/// directories.
void makeSocket(const std::string& path);

/// Splits at '\n'; a final newline does not add an empty line.
std::vector<std::string> splitLines(const std::string& text);

struct ProcessResult {
    int exitCode = -1;   ///< exit status, or -1 when the process did not exit normally
    int termSignal = 0;  ///< the signal that ended it, or 0
    std::string out;
    std::string err;
    bool timedOut = false;  ///< killed with SIGKILL when ProcessOptions::timeout ran out
};

struct ProcessOptions {
    /// Variables to set (a value) or to remove (std::nullopt) in a copy of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    /// When true, the child starts from an empty environment plus `env`.
    bool clearEnv = false;
    std::string cwd;
    /// argv[0] as the child sees it; the program path by default.
    std::optional<std::string> argv0;
    /// How long the child may run before it is killed; no limit by default.
    std::optional<std::chrono::milliseconds> timeout;
    /// The child's standard input: a pipe that holds this text and is closed after it, so that it reads once;
    /// at most what a pipe holds (64 KiB on Linux and macOS). /dev/null when not given.
    std::optional<std::string> input;
};

/// Runs `program` with `args` (argv[1..]) and waits for it, collecting both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace testsupport
