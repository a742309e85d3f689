// POSIX part of FileUtils.
//
// Contract: isFileExists is one stat() that follows links and accepts any kind of entry, and
// false without asking the system for a path holding a NUL byte;
// toAbsolutePath reads the current directory with getcwd() into a 1024-byte buffer and raises
// CvError when that fails or yields nothing; stripExeSuffix changes nothing, executables here
// carry no suffix.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace FileUtils {

bool isFileExists(const std::string& path) {
    // No entry has such a name, and stat() would only see the part in front of the NUL.
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    struct stat buf {};
    return stat(path.c_str(), &buf) == 0;
}

namespace {

std::string currentDirectory() {
    std::vector<char> buf(1024, '\0');
    if (!getcwd(buf.data(), buf.size())) {
        throw makeException(tstrings::any() << "getcwd() failed. Error: " << lastCRTError(),
                            CV_SOURCE_POS("toAbsolutePath", 55));
    }
    if (buf[0] == '\0') {
        throw makeException("getcwd() returned empty string", CV_SOURCE_POS("toAbsolutePath", 49));
    }
    return buf.data();
}

}  // namespace

std::string toAbsolutePath(const std::string& path) {
    if (!path.empty() && isDirSeparator(path[0])) {
        return path;
    }
    if (path.empty()) {
        return currentDirectory();
    }
    return combinePath(currentDirectory(), path);
}

std::string stripExeSuffix(const std::string& path) {
    return path;
}

}  // namespace FileUtils
