// Zips written byte by byte for the tests, so that each can hold exactly the layout or the fault a test needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testzip {

struct Entry {
    Entry(std::string entryName, std::string entryContent, bool deflated = false)
        : name(std::move(entryName)), content(std::move(entryContent)), deflate(deflated) {}
    Entry& withDataDescriptor() { return dataDescriptor = true, *this; }
    Entry& withZip64() { return zip64 = Zip64::All, *this; }
    Entry& withZip64Size() { return zip64 = Zip64::SizeOnly, *this; }
    Entry& withCrc(std::uint32_t value) { return crc = value, *this; }
    Entry& withCentralSize(std::uint32_t value) { return centralSize = value, *this; }
    Entry& withData(std::string value) { return data = std::move(value), *this; }
    Entry& withComment(std::string value) { return comment = std::move(value), *this; }

    std::string name;
    std::string content;
    bool deflate;
    /// Zero sizes and checksum in the local header, the real ones in a descriptor after the data.
    bool dataDescriptor = false;
    /// Which of the central header's figures are saturated, the real ones given in its zip64 extra field: the
    /// sizes and the offset, or the uncompressed size alone.
    enum class Zip64 { None, All, SizeOnly };
    Zip64 zip64 = Zip64::None;
    /// Replaces the checksum in both headers.
    std::optional<std::uint32_t> crc;
    /// Replaces the uncompressed size in the central header.
    std::optional<std::uint32_t> centralSize;
    /// Replaces the compressed data (after any deflating).
    std::optional<std::string> data;
    /// The entry's comment in the central directory.
    std::string comment;
};

struct Archive {
    Archive(std::vector<Entry> archiveEntries, std::string archivePrefix = {}, bool withZip64End = false,
            std::string archiveComment = {})
        : entries(std::move(archiveEntries)),
          prefix(std::move(archivePrefix)),
          zip64End(withZip64End),
          comment(std::move(archiveComment)) {}

    std::vector<Entry> entries;
    /// Bytes in front of the archive (a script stub); offsets stay counted from the archive's start.
    std::string prefix;
    /// A zip64 end record and locator before the end record, whose figures are then saturated.
    bool zip64End;
    std::string comment;
};

std::string deflateRaw(const std::string& content);
std::string write(const Archive& archive);

}  // namespace zarn::testzip
