/*
 * Implements the macOS executable-path call on Linux. startPath takes the execve path from the
 * auxiliary vector when lstat finds an entry there, and otherwise reads /proc/self/exe.
 * _NSGetExecutablePath copies that path with its NUL, or reports the size it needs.
 */
#include "NSExecutablePath.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

std::string procSelfExe() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0) {
            return std::string();
        }
        // A result that fills the whole buffer may have been cut off, so the buffer is doubled
        // (256, then 512, and so on) and the link read again.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string startPath() {
    // getauxval hands every value back as an integer; AT_EXECFN's is the address of a string.
    const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
    struct stat st {};
    // lstat rather than stat, so a final link whose target is gone still counts as existing.
    if (execfn && *execfn && lstat(execfn, &st) == 0) {
        return execfn;
    }
    return procSelfExe();
}

}  // namespace

extern "C" int _NSGetExecutablePath(char* buf, std::uint32_t* bufsize) {
    const std::string path = startPath();
    if (path.empty()) {
        return 1;
    }
    const std::uint32_t needed = static_cast<std::uint32_t>(path.size() + 1);
    // A null buffer works as a size query: *bufsize receives the length plus one.
    if (!buf || *bufsize < needed) {
        *bufsize = needed;
        return -1;
    }
    std::memcpy(buf, path.c_str(), needed);
    return 0;
}
