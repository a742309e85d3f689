// The zip reader against archives laid out byte by byte: every layout `java -jar` reads, and damaged ones.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZipArchive.h"
#include "ZipWriter.h"

namespace zarn {
namespace {

using Status = ZipEntryRead::Status;
using testzip::Archive;
using testzip::Entry;

// Reads `name` from an archive held in memory, by default with a limit of 1 << 20, which is 1 048
// 576 bytes.
ZipEntryRead readFrom(const std::string& zip, const std::string& name, std::size_t limit = 1 << 20) {
    return readZipEntry(ZipMemory(zip), name, limit);
}

// Text that deflates well but is not one repeated byte, so that inflating takes many steps.
std::string sample(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    }
    text.resize(size);
    return text;
}

// Overwrites the little-endian `value` of `width` bytes at `offset` bytes after the `nth` occurrence of `signature`.
std::string patched(std::string zip, std::string_view signature, std::size_t offset, std::uint64_t value,
                    std::size_t width, int nth = 0) {
    std::size_t at = zip.find(signature);
    // Each further search starts one byte past the last match, so nth = 1 finds the second
    // occurrence.
    for (int i = 0; i < nth; ++i) {
        at = zip.find(signature, at + 1);
    }
    // When the signature is missing or the patch would run past the end, the failure is recorded
    // and the archive is returned unpatched, so the case still runs.
    if (at == std::string::npos || at + offset + width > zip.size()) {
        ADD_FAILURE() << "no room for the patch";
        return zip;
    }
    for (std::size_t i = 0; i < width; ++i) {
        // Byte i takes bits 8i to 8i+7 of `value`, so 0xfffffff0 over 4 bytes is written as f0 ff
        // ff ff.
        zip[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return zip;
}

// These are the zip signatures of the local header, the central directory header and the end
// record. In a central header, offsets 8, 10, 20, 24, 28 and 42 hold the flags, method, compressed
// size, size, name length and local header offset. Offset 28 of a local header is its extra field
// length. Offsets 12, 16 and 20 of the end record are the directory size, directory offset and
// comment length.
constexpr std::string_view kLocal{"PK\x03\x04", 4};
constexpr std::string_view kCentral{"PK\x01\x02", 4};
constexpr std::string_view kEnd{"PK\x05\x06", 4};

// Each layout must give back the whole text with a matching checksum. The cases vary the
// compression, data descriptors, zip64 fields, a script before the archive, the archive comment
// and the entry's place among others.
TEST(ZipArchive, ReadsEveryLayoutJavaReads) {
    const std::string text = sample(200000);
    const Entry other{"a/B.class", "not really", true};
    std::vector<Entry> many;
    // A central header takes 46 bytes plus a name of 24 to 27 bytes, so 3000 entries make a
    // directory of over 210 000 bytes. "wanted" comes after all of them.
    for (int i = 0; i < 3000; ++i) {
        many.emplace_back("dir/entry-number-" + std::to_string(i) + ".class", "x");
    }
    many.emplace_back("wanted", text, true);
    const struct {
        std::string label;
        Archive archive;
    } cases[] = {
        {"stored", {{other, {"wanted", text}}}},
        {"deflated", {{other, {"wanted", text, true}}}},
        {"deflated with a data descriptor", {{other, Entry("wanted", text, true).withDataDescriptor()}}},
        {"stored with a data descriptor", {{Entry("wanted", text).withDataDescriptor(), other}}},
        {"zip64 size and end record", {{other, Entry("wanted", text, true).withZip64Size()}, "", true}},
        {"zip64 size and a data descriptor",
         {{Entry("wanted", text, true).withDataDescriptor().withZip64Size(), other}, "", true}},
        {"script in front", {{other, {"wanted", text, true}}, "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n"}},
        {"script in front of a zip64 archive",
         {{other, Entry("wanted", text, true).withZip64Size()}, "#!/bin/sh\n", true}},
        {"comment holding an end signature",
         {{other, {"wanted", text, true}}, "", false, std::string("PK\x05\x06", 4) + std::string(30000, 'c')}},
        {"the first of two entries of that name", {{{"wanted", text, true}, other, {"wanted", "second"}}}},
        {"directory larger than one read", Archive(many)},
        // Its comment is longer than what is left of the directory window after its name.
        {"entry with the longest comment",
         {{other, Entry("wanted", text, true).withZip64Size().withComment(std::string(0xffff, 'c'))}, "", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ZipEntryRead read = readFrom(testzip::write(c.archive), "wanted");
        ASSERT_EQ(Status::Ok, read.status);
        // Using EXPECT_TRUE on == keeps a failure from printing both 200 000-byte strings.
        EXPECT_TRUE(read.data == text);
        EXPECT_TRUE(read.crcMatches);
    }
}

// A limit of 0 still admits empty entries. A limit equal to the size admits the entry, and one
// byte less refuses it. Central sizes of 0xfffffff0, or 5 for ten stored bytes, do not change
// that.
TEST(ZipArchive, EmptyEntriesAndLimits) {
    const std::string zip = testzip::write({{{"stored", ""}, {"deflated", "", true}, {"ten", "0123456789", true}}});
    for (const char* name : {"stored", "deflated"}) {
        SCOPED_TRACE(name);
        const ZipEntryRead read = readFrom(zip, name, 0);
        EXPECT_EQ(Status::Ok, read.status);
        EXPECT_EQ("", read.data);
        EXPECT_TRUE(read.crcMatches);
    }
    EXPECT_EQ("0123456789", readFrom(zip, "ten", 10).data);
    EXPECT_EQ(Status::TooLarge, readFrom(zip, "ten", 9).status);
    // The limit weighs what the entry holds, not what its header claims.
    const std::string claims = testzip::write({{Entry("ten", "0123456789", true).withCentralSize(0xfffffff0)}});
    EXPECT_EQ("0123456789", readFrom(claims, "ten", 10).data);
    EXPECT_EQ(Status::TooLarge, readFrom(claims, "ten", 9).status);
    const std::string stored = testzip::write({{Entry("ten", "0123456789").withCentralSize(5)}});
    EXPECT_EQ(Status::TooLarge, readFrom(stored, "ten", 9).status);
    // The entry holds 1 << 24 bytes, 16 MiB, and its size is saturated at 0xffffffff. Only the
    // inflated bytes themselves can reach the 1 MiB limit, and the refused read keeps none of
    // them.
    const std::string bomb =
        testzip::write({{Entry("wanted", std::string(1 << 24, 'x'), true).withCentralSize(0xffffffff)}});
    const ZipEntryRead bombRead = readFrom(bomb, "wanted", 1 << 20);
    EXPECT_EQ(Status::TooLarge, bombRead.status);
    EXPECT_EQ("", bombRead.data);
}

// A forced checksum of 0x12345678 leaves the status Ok and the data whole, for stored and deflated
// entries alike; only crcMatches tells of the mismatch.
TEST(ZipArchive, ChecksumMismatchIsReportedWithTheData) {
    for (const bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const ZipEntryRead read =
            readFrom(testzip::write({{Entry("wanted", "content", deflate).withCrc(0x12345678)}}), "wanted");
        EXPECT_EQ(Status::Ok, read.status);
        EXPECT_EQ("content", read.data);
        EXPECT_FALSE(read.crcMatches);
    }
}

// Every case must fail with no data. In the patches, index 1 is the header of "wanted" and 0 that
// of "a/B.class" before it, so damage ahead of the entry stops the read. A bare 22-byte end record
// has an empty directory and gives NoEntry. Offset 40 of the zip64 end record is the directory
// size.
TEST(ZipArchive, DamagedArchivesAreRefused) {
    const std::string text = sample(5000);
    const std::string good = testzip::write({{{"a/B.class", "x"}, {"wanted", text, true}}});
    const std::string good64 = testzip::write({{Entry("wanted", text, true).withZip64Size()}, "", true});
    const Entry garbageStream = Entry("wanted", text, true).withData(std::string(200, '\xff'));
    // The last end signature is the position from which the cut and the directory offset cases are
    // measured.
    const std::size_t endAt = good.rfind(kEnd);
    const struct {
        std::string label;
        std::string zip;
        Status status;
    } cases[] = {
        {"nothing", "", Status::Corrupt},
        {"no zip", "this is no zip, but it is longer than an end record", Status::Corrupt},
        {"end record alone", std::string(kEnd) + std::string(18, '\0'), Status::NoEntry},
        {"cut short", good.substr(0, good.size() - 1), Status::Corrupt},
        {"cut in the directory", good.substr(0, endAt - 10) + good.substr(endAt), Status::Corrupt},
        {"bytes after the end record", good + "x", Status::Corrupt},
        {"comment longer than the file", patched(good, kEnd, 20, 1, 2), Status::Corrupt},
        {"directory larger than the file", patched(good, kEnd, 12, 0xfffffff0, 4), Status::Corrupt},
        {"directory offset past its start", patched(good, kEnd, 16, endAt, 4), Status::Corrupt},
        {"no central header signature", patched(good, kCentral, 0, 0, 4, 1), Status::Corrupt},
        {"name running past the directory", patched(good, kCentral, 28, 0xffff, 2, 1), Status::Corrupt},
        {"an entry before it damaged", patched(good, kCentral, 0, 0, 4), Status::Corrupt},
        {"local header offset past the file", patched(good, kCentral, 42, 0x7fffffff, 4, 1), Status::Corrupt},
        {"local header offset at another entry's data", patched(good, kCentral, 42, 31, 4, 1), Status::Corrupt},
        {"no local header signature", patched(good, kLocal, 0, 0, 4, 1), Status::Corrupt},
        {"local extra field past the file", patched(good, kLocal, 28, 0xffff, 2, 1), Status::Corrupt},
        {"compressed size past the file", patched(good, kCentral, 20, 0x7fffffff, 4, 1), Status::Corrupt},
        {"no compressed bytes", patched(good, kCentral, 20, 0, 4, 1), Status::Corrupt},
        {"unknown method", patched(good, kCentral, 10, 12, 2, 1), Status::Corrupt},
        {"no deflate stream", testzip::write({{garbageStream}}), Status::Corrupt},
        // Only the size is taken from a zip64 extra field: with the others saturated, the entry lies past the file.
        {"zip64 compressed size and offset", testzip::write({{Entry("wanted", text, true).withZip64()}, "", true}),
         Status::Corrupt},
        {"zip64 compressed size", patched(good64, kCentral, 20, 0xffffffff, 4), Status::Corrupt},
        {"zip64 offset", patched(good64, kCentral, 42, 0xffffffff, 4), Status::Corrupt},
        {"zip64 end record missing", patched(good64, std::string_view("PK\x06\x06", 4), 0, 0, 4), Status::Corrupt},
        {"zip64 directory larger than the file",
         patched(good64, std::string_view("PK\x06\x06", 4), 40, ~std::uint64_t{0}, 8), Status::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ZipEntryRead read = readFrom(c.zip, "wanted", 1 << 20);
        EXPECT_EQ(c.status, read.status);
        EXPECT_EQ("", read.data);
    }
}

// A deflate block that stores `bytes` as they are; `last` ends the stream.
std::string storedBlock(const std::string& bytes, bool last) {
    // Builds a stored deflate block: a header byte with the final bit and type 00, then the length
    // and its ones' complement as two little-endian bytes each, then the bytes. "first " not last
    // makes 00 06 00 f9 ff plus its 6 bytes, 11 in all.
    const auto length = static_cast<std::uint16_t>(bytes.size());
    const auto inverse = static_cast<std::uint16_t>(~length);
    return std::string{static_cast<char>(last ? 1 : 0), static_cast<char>(length & 0xff),
                       static_cast<char>(length >> 8), static_cast<char>(inverse & 0xff),
                       static_cast<char>(inverse >> 8)} +
           bytes;
}

// An entry whose figures do not fit its data is read as `java -jar` reads it, not refused, so that the JVM's
// reading has its say; what comes out is the part that its figures and its stream both hold.
TEST(ZipArchive, WrongFiguresGiveWhatJavaReads) {
    const std::string text = sample(5000);
    const std::string stored = testzip::write({{{"wanted", text}}});
    // The first block is 11 bytes, so substr(0, 11) below keeps that block whole and none of the
    // second.
    const std::string twoBlocks = storedBlock("first ", false) + storedBlock("second", true);
    // A block that deflate does not have follows the first: the stream is bad only past it.
    const std::string badSecond = storedBlock("first ", false) + "\x07";
    // Its sizes match the text; the cases copy it and overwrite only the central size.
    const Entry sizedTo = Entry("wanted", text, true);
    // A deflated entry yields at most its declared size, using the zip64 size when present, while
    // a saturated or too-large size reads to the stream's end. Stored entries go by the compressed
    // size alone, so 4 bytes too many take in the next central header's signature. Encryption
    // flags and damage after the entry change nothing.
    const struct {
        std::string label;
        std::string zip;
        std::string data;
    } cases[] = {
        {"deflated, size short of the data", testzip::write({{Entry(sizedTo).withCentralSize(10)}}),
         text.substr(0, 10)},
        {"deflated, size past the data",
         testzip::write({{Entry(sizedTo).withCentralSize(static_cast<std::uint32_t>(text.size() + 1))}}), text},
        {"deflated, size 0", testzip::write({{Entry(sizedTo).withCentralSize(0)}}), ""},
        {"deflated, size saturated", testzip::write({{Entry(sizedTo).withCentralSize(0xffffffff)}}), text},
        {"deflated, zip64 size saying less", testzip::write({{Entry(sizedTo).withZip64Size().withCentralSize(10)}}),
         text},
        {"stream cut short",
         testzip::write({{Entry("wanted", "first second", true).withData(twoBlocks.substr(0, 11))}}), "first "},
        {"stream bad past the size", testzip::write({{Entry("wanted", "first", true).withData(badSecond)}}), "first"},
        {"one compressed byte that inflates to nothing",
         testzip::write({{Entry("wanted", "", true).withData(std::string(1, '\0')).withCentralSize(5)}}), ""},
        {"stored, compressed size short of the data", patched(stored, kCentral, 20, 10, 4), text.substr(0, 10)},
        {"stored, size short of the data", patched(stored, kCentral, 24, 10, 4), text},
        {"stored, compressed size past the data", patched(stored, kCentral, 20, text.size() + 4, 4),
         text + std::string("PK\x01\x02", 4)},
        {"encrypted", patched(stored, kCentral, 8, 1, 2), text},
        {"a later entry damaged",
         patched(testzip::write({{{"wanted", text}, {"a/B.class", "x"}}}), kCentral, 0, 0, 4, 1), text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ZipEntryRead read = readFrom(c.zip, "wanted", 1 << 20);
        EXPECT_EQ(Status::Ok, read.status);
        // On failure only the number of bytes read is printed, not the data.
        EXPECT_TRUE(read.data == c.data) << read.data.size() << " bytes read";
    }
    // With "first" the size of 5 stopped inside the first block. With "first " the size of 6 ends
    // right where that block ends, so the reader goes on to the bad block header and refuses the
    // entry.
    const std::string badFirst = testzip::write({{Entry("wanted", "first ", true).withData(badSecond)}});
    EXPECT_EQ(Status::Corrupt, readFrom(badFirst, "wanted").status) << "the bad block right at the size";
}

// The jar has a script in front and a 300 000-byte entry, read with a limit of exactly its size. A
// missing path and a directory are told apart by the file's status, and reading from the directory
// gives Corrupt.
TEST(ZipArchive, FilesAreReadThroughTheirDescriptor) {
    const testsupport::TempDir dir{"zarn-zipfile"};
    const std::string text = sample(300000);
    testsupport::writeFile(dir / "app.jar", testzip::write({{{"wanted", text, true}}, "#!/bin/sh\n"}));
    testsupport::makeDirs(dir / "directory.jar");
    const ZipFile file(dir / "app.jar");
    ASSERT_EQ(ZipFile::Status::Open, file.status());
    const ZipEntryRead read = readZipEntry(file, "wanted", text.size());
    EXPECT_EQ(Status::Ok, read.status);
    EXPECT_TRUE(read.data == text);
    EXPECT_EQ(ZipFile::Status::Unreadable, ZipFile(dir / "missing.jar").status());
    EXPECT_EQ(ZipFile::Status::NotAFile, ZipFile(dir / "directory.jar").status());
    EXPECT_EQ(Status::Corrupt, readZipEntry(ZipFile(dir / "directory.jar"), "wanted", 10).status);
}

}  // namespace
}  // namespace zarn
