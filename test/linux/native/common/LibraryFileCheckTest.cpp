#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LibraryFileCheck.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

Elf64_Phdr segment(std::uint32_t type, std::uint64_t offset, std::uint64_t fileSize) {
    Elf64_Phdr p{};
    p.p_type = type;
    p.p_offset = offset;
    p.p_filesz = fileSize;
    p.p_memsz = fileSize;
    return p;
}

// An ELF image of `size` bytes: header, program headers right behind it, zeros up to `size`.
std::string elfImage(const std::vector<Elf64_Phdr>& segments, std::size_t size, unsigned char elfClass = ELFCLASS64) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segments.size());
    std::string image(reinterpret_cast<const char*>(&header), sizeof(header));
    image.append(reinterpret_cast<const char*>(segments.data()), segments.size() * sizeof(Elf64_Phdr));
    image.resize(size, '\0');
    return image;
}

}  // namespace

TEST(LibraryFileCheck, RefusesAFileThatEndsBeforeItsLoadableSegments) {
    // Loadable data up to 0x1100; the other entries take nothing from the file there.
    const std::vector<Elf64_Phdr> segments = {
        segment(PT_LOAD, 0, 0x200),
        segment(PT_NOTE, 0x9000, 0x100),
        segment(PT_LOAD, 0x1000, 0x100),
        segment(PT_LOAD, 0x8000, 0),
    };
    const TempDir tmp;
    const std::string path = tmp / "lib.so";
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // after "<path>: "
    };
    const Case cases[] = {
        {"complete", elfImage(segments, 0x1100), ""},
        {"with more behind its segments", elfImage(segments, 0x3000), ""},
        {"one byte short", elfImage(segments, 0x10FF), "file too short: its segments need 4352 bytes, it has 4351"},
        {"cut in the first segment", elfImage(segments, 0x180),
         "file too short: its segments need 4352 bytes, it has 384"},
        {"a segment whose end does not fit 64 bits",
         elfImage({segment(PT_LOAD, 0, 0x100), segment(PT_LOAD, 0xFFFFFFFFFFFFF000, 0x2000)}, 0x100),
         "file too short: its segments need 18446744073709551615 bytes, it has 256"},
        // What the check cannot read is left to the loader, which has texts of its own for it.
        {"empty", "", ""},
        {"program headers cut off", elfImage(segments, 0x100).substr(0, sizeof(Elf64_Ehdr) + 8), ""},
        {"not ELF", "not a library\n", ""},
        {"32-bit ELF", elfImage(segments, 0x100, ELFCLASS32), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(path, c.content);
        EXPECT_EQ(c.expected.empty() ? "" : path + ": " + c.expected, checkLibraryFile(path));
    }
}

TEST(LibraryFileCheck, LeavesWhatIsNoRegularFileToTheLoader) {
    const TempDir tmp;
    EXPECT_EQ("", checkLibraryFile(tmp.path()));
    EXPECT_EQ("", checkLibraryFile(tmp / "missing.so"));
    EXPECT_EQ("", checkLibraryFile("/dev/zero"));
    // Nobody writes to it: opening it must not wait for a writer.
    ASSERT_EQ(0, mkfifo((tmp / "fifo").c_str(), 0600));
    EXPECT_EQ("", checkLibraryFile(tmp / "fifo"));
}

TEST(LibraryFileCheck, AcceptsARealLibraryAndRefusesItsFirstPage) {
    // A real library's code lies in a segment of its own behind the first page (how much more
    // follows depends on the build: debug information, for one, is not loaded).
    const TempDir tmp;
    const std::string cut = tmp / "cut.so";
    const std::string whole = testsupport::readFile(CORVANE_TEST_STUB_ZARN);
    testsupport::writeFile(cut, whole.substr(0, 4096));
    EXPECT_EQ("", checkLibraryFile(CORVANE_TEST_STUB_ZARN));
    const std::string text = checkLibraryFile(cut);
    const std::string prefix = cut + ": file too short: its segments need ";
    ASSERT_EQ(0u, text.rfind(prefix, 0)) << text;
    const std::size_t needed = std::stoul(text.substr(prefix.size()));
    EXPECT_GT(needed, 4096u);
    EXPECT_LE(needed, whole.size());
    EXPECT_EQ(prefix + std::to_string(needed) + " bytes, it has 4096", text);
}
