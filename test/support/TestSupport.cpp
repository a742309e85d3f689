/*
 * Implements the shared test helpers: a self-removing temporary directory, a scoped change of the
 * current directory, plain and special file creation, line splitting and a child-process runner.
 * runProcess builds argv and an environment (this process's block or an empty one, edited by
 * options.env), preloads standard input into a pipe, spawns the program with its output streams on
 * two more pipes, and drains both with poll until each closes, killing the child once a timeout
 * passes. Each pipe and socket descriptor made here is close-on-exec, so a child gets them only
 * where the spawn actions dup2 them onto 0, 1 or 2.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "TestPlatform.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Set apart from socket() and pipe(): not every system takes the flag in the same call.
void setCloseOnExec(int fd) {
    // Reads the descriptor flags and adds FD_CLOEXEC, so any flag already set stays; a failing set
    // throws with errno.
    if (fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "fcntl FD_CLOEXEC");
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable string
    // ending in exactly those six characters; e.g. with /tmp as the temporary directory it is
    // /tmp/corvane-test-XXXXXX before the call.
    std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(&templ[0])) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    dir = templ;
}

TempDir::~TempDir() {
    // The error_code overloads keep failures of iteration, permission changes and removal from
    // throwing out of the destructor; what cannot be removed stays behind.
    std::error_code ec;
    // Tests may leave read-only or unreadable entries behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because permissions() follows them by default and would change a
        // target that may lie outside this directory.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(dir, ec);
}

void makeDirs(const std::string& path) {
    fs::create_directories(path);
}

CurrentDirectory::CurrentDirectory(const std::string& dir) : saved(fs::current_path().string()) {
    // The old directory is saved before the change, so a change that throws leaves nothing to
    // restore.
    fs::current_path(dir);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ec;
    // The error_code form keeps a saved directory that has since vanished from throwing out of the
    // destructor.
    fs::current_path(saved, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    const fs::path p(path);
    // Skipped for a bare name such as "out.txt", which has no parent path to create.
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    // The stream state after the insertion reflects both a failed open and a failed write.
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void copyFile(const std::string& from, const std::string& to) {
    const fs::path p(to);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    // overwrite_existing lets a file be installed again over an earlier copy; without it the
    // second copy would throw.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void makeFifo(const std::string& path) {
    makeDirs(fs::path(path).parent_path().string());
    // Mode 0600 is read and write for the owner only, further narrowed by the umask.
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path);
    }
}

void makeSocket(const std::string& path) {
    makeDirs(fs::path(path).parent_path().string());
    // Value-initialisation zeroes sun_path, so copying the path without its terminator still
    // leaves a null byte after it.
    sockaddr_un address{};
    // The >= keeps room for that null byte: with Linux's 108-byte sun_path, 107 characters is the
    // longest path accepted.
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + path);
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    try {
        setCloseOnExec(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    // Binding creates the socket file; the descriptor is then closed at once, leaving the file
    // with nobody listening.
    const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // errno is saved before close(), which may overwrite it.
    const int bindErrno = errno;
    close(fd);
    if (rc != 0) {
        throw std::system_error(bindErrno, std::generic_category(), "bind " + path);
    }
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type pos = 0;
    // "a\nb\n" gives {"a", "b"}, "" gives no lines, and "a\n\nb" keeps the empty middle line.
    while (pos < text.size()) {
        const std::string::size_type nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

namespace {

std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
    // A map so that a name set later replaces an earlier value and each name appears once, in name
    // order.
    std::map<std::string, std::string> vars;
    if (!options.clearEnv) {
        for (char** e = processEnvironment(); *e; ++e) {
            const std::string entry(*e);
            const std::string::size_type eq = entry.find('=');
            // Entries without '=' are dropped.
            if (eq != std::string::npos) {
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers point into `strings`, which must outlive their use and stay unchanged; the final
// null ends the array as the spawn call expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(&s[0]);
    }
    result.push_back(nullptr);
    return result;
}

// Owns both ends of a pipe; a closed end is set to -1, so closing it again or destroying the Pipe
// does nothing more.
class Pipe {
public:
    Pipe() {
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        try {
            setCloseOnExec(fds[0]);
            setCloseOnExec(fds[1]);
        } catch (...) {
            // The destructor does not run when a constructor throws, so both ends are closed here.
            closeRead();
            closeWrite();
            throw;
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeRead() {
        if (fds[0] >= 0) {
            close(fds[0]);
            fds[0] = -1;
        }
    }
    void closeWrite() {
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    }

private:
    int fds[2] = {-1, -1};
};

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    std::vector<std::string> argvStrings;
    argvStrings.push_back(options.argv0 ? *options.argv0 : program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> argvPtrs = pointers(argvStrings);
    std::vector<char*> envPtrs = pointers(envStrings);

    Pipe outPipe;
    Pipe errPipe;
    // The input goes into the pipe before the child starts, so that writing it cannot meet a child that has
    // already gone.
    Pipe inPipe;
    if (options.input) {
        const std::string& input = *options.input;
        // Not blocking: with no reader yet, more than the pipe holds would wait for ever.
        fcntl(inPipe.writeEnd(), F_SETFL, O_NONBLOCK);
        // A short or failed write means the text does not fit in the pipe's buffer; the run is
        // refused rather than giving the child part of its input.
        if (write(inPipe.writeEnd(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            throw std::runtime_error("the input for " + program + " does not fit in a pipe");
        }
    }
    // Closing the write end now lets the child see end-of-file right after the preloaded text.
    inPipe.closeWrite();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) {
        // dup2 onto 0 clears close-on-exec on the child's copy, so the read end survives into the
        // program.
        posix_spawn_file_actions_adddup2(&actions, inPipe.readEnd(), 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe.writeEnd(), 2);
    if (!options.cwd.empty()) {
        if (const int error = addSpawnChdir(&actions, options.cwd.c_str())) {
            posix_spawn_file_actions_destroy(&actions);
            throw std::system_error(error, std::generic_category(), "cannot start " + program + " in " + options.cwd);
        }
    }
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` must be a path to the file.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn " + program + " failed: " + std::strerror(rc));
    }
    // The parent's write ends must close, or the read ends would never report end-of-file after
    // the child exits and the loop below would not end.
    outPipe.closeWrite();
    errPipe.closeWrite();
    inPipe.closeRead();

    ProcessResult result;
    pollfd fds[2] = {{outPipe.readEnd(), POLLIN, 0}, {errPipe.readEnd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[65536];
    // Read only when a timeout is set; the zero fallback just gives the variable a value.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
    while (open > 0) {
        // -1 makes poll wait without limit when there is no timeout or the child has already been
        // killed.
        int wait = -1;
        if (options.timeout && !result.timedOut) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Its output pipes close when it dies, which ends this loop.
                kill(pid, SIGKILL);
                result.timedOut = true;
            } else {
                // duration_cast truncates, so with 2.7 ms left this waits 3 ms and poll wakes just
                // after the deadline rather than before it.
                wait = static_cast<int>(left.count()) + 1;
            }
        }
        if (poll(fds, 2, wait) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other poll error stops reading; the child is still reaped below.
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are handled by reading too, since a read returning 0 is what
            // marks the stream finished.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A process that was stopped rather than ended leaves both fields at their defaults.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

}  // namespace testsupport
