/*
 * Reads a library file's ELF header and program header table with pread, finds the furthest file
 * offset that any loadable segment takes bytes from, and returns a loader-style error text when
 * the file ends before that offset. File owns one non-blocking read-only descriptor and closes it
 * when destroyed. Every other outcome returns an empty text: a file that cannot be opened, a
 * non-regular file, a header that does not match, or a table that cannot be read. The loader then
 * reports such files itself.
 */
#include "LibraryFileCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "tstrings.h"

namespace {

// Owns one descriptor; copying is deleted so that it is closed exactly once.
class File {
public:
    // Non-blocking, so that a FIFO in place of the library cannot hold the check up.
    explicit File(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~File() {
        if (fd >= 0) {
            close(fd);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd >= 0; }

    /// Reads exactly `size` bytes at `offset`; false for a short read or an error.
    bool readAt(void* buffer, std::size_t size, std::uint64_t offset) const {
        char* out = static_cast<char*>(buffer);
        while (size > 0) {
            // pread may return fewer bytes than asked for, so the loop continues from where it
            // stopped; 0 means the file ended first and counts as a failure.
            const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            out += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    /// Size of a regular file, or -1 for anything else.
    long long regularFileSize() const {
        struct stat st {};
        // Directories and devices give -1, so the caller lets them pass unchecked.
        return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
    }

private:
    const int fd;
};

// The headers are read as raw host structs, so only files of the host's byte order can be
// interpreted.
constexpr unsigned char kNativeByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

}  // namespace

std::string checkLibraryFile(const std::string& path) {
    const File file(path);
    if (!file.isOpen()) {
        return std::string();
    }
    const long long fileSize = file.regularFileSize();
    Elf64_Ehdr header{};
    if (fileSize < 0 || !file.readAt(&header, sizeof(header), 0)) {
        return std::string();
    }
    // e_phentsize must equal sizeof(Elf64_Phdr) so the table can be read straight into the vector;
    // PN_XNUM means the real count is stored elsewhere, so such files pass.
    if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
        header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != kNativeByteOrder ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
        return std::string();
    }
    // e_phnum is 16-bit and PN_XNUM is excluded above, so at most 65534 entries are allocated.
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.readAt(segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
        return std::string();
    }
    // A segment that takes no bytes from the file is not mapped from it.
    std::uint64_t needed = 0;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0) {
            continue;
        }
        const std::uint64_t end = segment.p_offset + segment.p_filesz;
        // A sum that wraps (end below p_offset) is saturated to the maximum so it always reports a
        // short file. Example: p_offset 0x1000 and p_filesz 0x2000 give 0x3000.
        needed = std::max(needed, end < segment.p_offset ? std::numeric_limits<std::uint64_t>::max() : end);
    }
    // A segment ending exactly at the file's end fits. With needed 0x3000 and a file of 0x2800
    // bytes, the error text is returned.
    if (needed <= static_cast<std::uint64_t>(fileSize)) {
        return std::string();
    }
    // Starts with the path, in the loader's own error form.
    return (tstrings::any() << path << ": file too short: its segments need " << needed << " bytes, it has "
                            << fileSize)
        .str();
}
