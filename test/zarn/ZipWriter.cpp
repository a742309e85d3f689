/*
 * Builds zip archives byte by byte so a test can get any layout or fault it needs. `write` sends
 * each entry's local header, data and optional descriptor to `zip`. It collects that entry's
 * central header in `central`, which goes after all the entries. Then come an optional zip64 end
 * record and locator, and last the end record. `deflateRaw` gives the bytes that method 8 entries
 * carry.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace zarn::testzip {

namespace {

// Little-endian, as every zip field is. Only the low 16 bits are kept, so a name longer than 65535
// bytes would have its length wrapped.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// All ones in a 32-bit field tell a reader to take the real figure from the zip64 extra field or
// the zip64 end record.
constexpr std::uint32_t kSaturated = 0xffffffff;

}  // namespace

std::string deflateRaw(const std::string& content) {
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or trailer, which is the form
    // zip's method 8 stores.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound makes the buffer large enough for one Z_FINISH call to finish the stream, so
    // any result other than Z_STREAM_END is a failure.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

std::string write(const Archive& archive) {
    std::string zip;
    std::string central;
    for (const Entry& entry : archive.entries) {
        // Replaced data is written as given, whatever `deflate` says, while the method field still
        // follows `deflate`.
        const std::string data = entry.data ? *entry.data : entry.deflate ? deflateRaw(entry.content) : entry.content;
        // The checksum is computed over the uncompressed content, even when the data is replaced,
        // so a test can pair bad data with a checksum that matches the content.
        const auto crc = entry.crc
                             ? *entry.crc
                             : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                                                static_cast<uInt>(entry.content.size())));
        const auto size = static_cast<std::uint32_t>(entry.content.size());
        const auto compressed = static_cast<std::uint32_t>(data.size());
        // Counted from the start of `zip`, before the prefix is put in front, so offsets ignore
        // the prefix.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t method = entry.deflate ? 8 : 0;
        const std::uint32_t flags = entry.dataDescriptor ? 0x0008 : 0;

        put32(zip, 0x04034b50);
        put16(zip, 45);
        put16(zip, flags);
        put16(zip, method);
        put32(zip, 0);  // time and date
        // With a descriptor, the local header carries zeros here and the real figures follow the
        // data.
        put32(zip, entry.dataDescriptor ? 0 : crc);
        put32(zip, entry.dataDescriptor ? 0 : compressed);
        put32(zip, entry.dataDescriptor ? 0 : size);
        put16(zip, static_cast<std::uint32_t>(entry.name.size()));
        put16(zip, 0);
        zip += entry.name;
        zip += data;
        if (entry.dataDescriptor) {
            put32(zip, 0x08074b50);
            put32(zip, crc);
            put32(zip, compressed);
            put32(zip, size);
        }

        // All puts the uncompressed size, compressed size and offset in the extra field, in that
        // order, with length 24. SizeOnly puts only the size, with length 8. These match the
        // saturated central fields below.
        const bool all64 = entry.zip64 == Entry::Zip64::All;
        const bool size64 = entry.zip64 != Entry::Zip64::None;
        std::string extra;
        if (size64) {
            put16(extra, 0x0001);
            put16(extra, all64 ? 24 : 8);
            // A central size override also goes here, so a reader sees it whether it reads the
            // saturated field's replacement or not.
            put64(extra, entry.centralSize ? *entry.centralSize : size);
            if (all64) {
                put64(extra, compressed);
                put64(extra, offset);
            }
        }
        put32(central, 0x02014b50);
        put16(central, 45);
        put16(central, 45);
        put16(central, flags);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, all64 ? kSaturated : compressed);
        put32(central, size64 ? kSaturated : entry.centralSize ? *entry.centralSize : size);
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, static_cast<std::uint32_t>(extra.size()));
        put16(central, static_cast<std::uint32_t>(entry.comment.size()));
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, all64 ? kSaturated : offset);
        central += entry.name;
        central += extra;
        central += entry.comment;
    }
    // Taken after every local record and before the central directory is appended, so it is where
    // the directory starts.
    const auto directoryOffset = zip.size();
    zip += central;
    const auto count = archive.entries.size();
    if (archive.zip64End) {
        const auto endOffset = zip.size();
        put32(zip, 0x06064b50);
        // The zip64 end record's size counts the bytes after this field, which is 44 for a record
        // with no extensible data.
        put64(zip, 44);
        put16(zip, 45);
        put16(zip, 45);
        put32(zip, 0);
        put32(zip, 0);
        put64(zip, count);
        put64(zip, count);
        put64(zip, central.size());
        put64(zip, directoryOffset);
        // The locator points back at the record written above, on disk 0 of 1 disk in total.
        put32(zip, 0x07064b50);
        put32(zip, 0);
        put64(zip, endOffset);
        put32(zip, 1);
    }
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    // With a zip64 end record, counts, size and offset are saturated so a reader must follow the
    // locator. Otherwise the count is cut to 16 bits.
    put16(zip, archive.zip64End ? 0xffff : static_cast<std::uint32_t>(count));
    put16(zip, archive.zip64End ? 0xffff : static_cast<std::uint32_t>(count));
    put32(zip, archive.zip64End ? kSaturated : static_cast<std::uint32_t>(central.size()));
    put32(zip, archive.zip64End ? kSaturated : static_cast<std::uint32_t>(directoryOffset));
    put16(zip, static_cast<std::uint32_t>(archive.comment.size()));
    zip += archive.comment;
    // The prefix goes in front last, so a reader must find the end record and allow for the
    // prefix's length in every offset.
    return archive.prefix + zip;
}

}  // namespace zarn::testzip
