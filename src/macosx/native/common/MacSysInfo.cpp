// macOS part of SysInfo: process arguments and the executable's path.
//
// Contract: getProcessModulePath asks _NSGetExecutablePath (growing the buffer to the size it
// reports), follows a final symbolic link with getRealPath and makes the result absolute
// against the current directory. Only the last component's links are followed. A result whose
// last three components (those the bundle root is found by going up) hold a "." or "..", has its
// directory replaced by that directory's real path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "NSExecutablePath.h"
#include "SysInfo.h"

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

namespace {

// Matches the loader's own limit, so a loop of links fails here as it would in the kernel.
constexpr int kMaxSymlinks = 40;

std::string readLink(const std::string& link, const std::string& reportedPath) {
    std::string buf(1024, '\0');
    for (;;) {
        const ssize_t n = readlink(link.c_str(), &buf[0], buf.size());
        if (n < 0) {
            throw makeException(tstrings::any() << "readlink(" << reportedPath << ") failed. Error: " << lastCRTError(),
                                CV_SOURCE_POS("getRealPath", 54));
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        // The content may have been cut: read again with more room.
        buf.resize(buf.size() * 2);
    }
}

// The bundle root is found by going up three names from the executable, and "MacOS/../MacOS/App"
// goes up into "MacOS/..", not into the bundle: only a "." or ".." among those last three names
// misleads it. A dot further up is harmless, since the root keeps it and the system resolves it
// as it resolved the executable's own path. Only '/' separates here, as for the system that
// resolves the path: a name may hold a backslash.
bool hasDotInBundleDerivedPart(const std::string& path) {
    constexpr int kNamesUpToRoot = 3;
    std::string::size_type end = path.size();
    for (int names = 0; names < kNamesUpToRoot && end != 0; ++names) {
        const std::string::size_type sep = path.rfind('/', end - 1);
        const std::string::size_type start = sep == std::string::npos ? 0 : sep + 1;
        const std::string::size_type length = end - start;
        if ((length == 1 || length == 2) && path.compare(start, length, "..", length) == 0) {
            return true;
        }
        if (sep == std::string::npos) {
            break;
        }
        end = sep;
    }
    return false;
}

// Such a path is rewritten from its directory's real path; every other one is kept exactly as the
// user started it, because argv[0], $BINDIR, $APPDIR, $ROOTDIR and the library path show it and
// links on the way may be chosen on purpose.
std::string withoutDotComponents(const std::string& path) {
    const std::string::size_type sep = path.rfind('/');
    if (sep == std::string::npos || !hasDotInBundleDerivedPart(path)) {
        return path;
    }
    const std::string dirPart = sep == 0 ? std::string("/") : path.substr(0, sep);
    const std::unique_ptr<char, decltype(&std::free)> dir(realpath(dirPart.c_str(), nullptr), &std::free);
    if (!dir) {
        // Nothing better is known; whatever is then missing is reported by name later.
        return path;
    }
    std::string result = dir.get();
    if (result.back() != '/') {
        result += '/';
    }
    return result.append(path, sep + 1, std::string::npos);
}

}  // namespace

std::string getRealPath(const std::vector<char>& path) {
    std::string current = path.empty() ? std::string() : std::string(path.data(), path.size() - 1);
    current.resize(std::char_traits<char>::length(current.c_str()));
    const std::string original = current;

    for (int links = 0;; ++links) {
        struct stat st {};
        if (lstat(current.c_str(), &st) == -1) {
            if (links == 0) {
                throw makeException(tstrings::any() << "lstat(" << original << ") failed. Error: " << lastCRTError(),
                                    CV_SOURCE_POS("getRealPath", 41));
            }
            // A dangling link at the end of the chain: its content is the best answer there is.
            return current;
        }
        if ((st.st_mode & 0xF000) != 0xA000) {
            return current;
        }
        if (links == kMaxSymlinks) {
            errno = ELOOP;
            throw makeException(tstrings::any() << "readlink(" << original << ") failed. Error: " << lastCRTError(),
                                CV_SOURCE_POS("getRealPath", 54));
        }
        const std::string content = readLink(current, original);
        if (!content.empty() && content[0] == '/') {
            current = content;
        } else {
            // A relative content names an entry beside the link, not below the current directory.
            const std::string::size_type sep = current.find_last_of('/');
            current.erase(sep == std::string::npos ? 0 : sep + 1);
            current += content;
        }
    }
}

std::string getProcessModulePath() {
    std::vector<char> buffer;
    std::uint32_t size = 0;
    for (;;) {
        const int rc = _NSGetExecutablePath(buffer.data(), &size);
        if (rc == 0) {
            break;
        }
        if (rc > 0) {
            throw makeException("_NSGetExecutablePath() failed", CV_SOURCE_POS("getProcessModulePath", 70));
        }
        buffer.resize(size, '\0');
    }
    return withoutDotComponents(FileUtils::toAbsolutePath(getRealPath(buffer)));
}

std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode) {
    std::vector<std::string> result;
    for (int i = (mode == WITHOUT_PROGRAM_NAME ? 1 : 0); i < argc; ++i) {
        const std::string arg = argv[i];
        if (!tstrings::startsWith(arg, "-psn_")) {
            result.push_back(arg);
        }
    }
    return result;
}

}  // namespace SysInfo
