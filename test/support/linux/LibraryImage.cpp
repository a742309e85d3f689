/*
 * Reads the 64-bit ELF header and program header table straight from the bytes and returns the
 * largest file offset any PT_LOAD segment reaches; content too short for its header or for that
 * table yields its own size.
 */
#include "LibraryImage.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

std::uint64_t loadableEnd(const std::string& content) {
    Elf64_Ehdr header{};
    if (content.size() < sizeof(header)) {
        return content.size();
    }
    std::memcpy(&header, content.data(), sizeof(header));
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const std::size_t at = header.e_phoff + i * sizeof(segment);
        if (at + sizeof(segment) > content.size()) {
            return content.size();
        }
        std::memcpy(&segment, content.data() + at, sizeof(segment));
        if (segment.p_type == PT_LOAD) {
            end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
        }
    }
    return end;
}

}  // namespace testsupport
