#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ErrorHandling.h"

namespace InputFile {

namespace {

// An open descriptor, closed unless handed on.
class Descriptor {
public:
    explicit Descriptor(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    int release() {
        const int released = fd;
        fd = -1;
        return released;
    }

    /// False for a FIFO, a socket or a device, whose reads may wait or never end.
    bool hasEnd() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    }

private:
    int fd;
};

}  // namespace

std::FILE* open(const std::string& path, std::string& error) {
    Descriptor descriptor(path);
    if (descriptor.get() < 0) {
        error = lastCRTError();
        return nullptr;
    }
    if (!descriptor.hasEnd()) {
        error = notRegularFile;
        return nullptr;
    }
    // Reads of a regular file never wait; the flag only mattered for the open itself.
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = lastCRTError();
        return nullptr;
    }
    std::FILE* const file = ::fdopen(descriptor.get(), "r");
    if (!file) {
        error = lastCRTError();
        return nullptr;
    }
    descriptor.release();
    return file;
}

std::string refusal(const std::string& path) {
    const Descriptor descriptor(path);
    return descriptor.get() >= 0 && !descriptor.hasEnd() ? notRegularFile : std::string();
}

}  // namespace InputFile
