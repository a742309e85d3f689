// Reading one entry of a zip archive (a jar) before the JVM exists, with nothing but zlib.
//
// The archive is found from its end, as `java -jar` finds it: the end record must close the file (its comment
// reaching exactly to the last byte), and every offset in the directory counts from where the archive starts,
// so a jar with a script or an executable in front of it reads like the same jar alone. Zip64 end records, data
// descriptors, and stored and deflated entries are read.
//
// An entry is read as `java -jar` reads the manifest before its JVM exists, so that a jar is refused exactly
// when `java` refuses it and otherwise left to the JVM, which reads it again and prints its own message: the
// first entry of the name counts, the directory is checked only up to it, and its figures are taken as its
// central header writes them (no zip64 extra field, no encryption flag). A stored entry is as long as its
// compressed size; a deflated one is inflated from its compressed bytes up to its size, and a stream that ends
// early or is cut short gives what it held.
//
// Every size, count and offset is checked against the archive's size before it is used, no more than `limit`
// bytes (and one more, to tell) are ever inflated for an entry, and nothing read from the archive is trusted to
// end where it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

/// The bytes of an archive, read at any offset.
class ZipSource {
public:
    virtual ~ZipSource() = default;
    /// The number of bytes in the archive.
    virtual std::uint64_t size() const = 0;
    /// Reads exactly `length` bytes at `offset` into `out`; false when they cannot all be read.
    virtual bool read(std::uint64_t offset, unsigned char* out, std::size_t length) const = 0;
};

/// An archive held in memory; `bytes` must outlive the object.
class ZipMemory final : public ZipSource {
public:
    explicit ZipMemory(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t length) const override;

private:
    std::string_view bytes_;
};

/// An archive file, open for reading from construction until destruction.
class ZipFile final : public ZipSource {
public:
    enum class Status {
        Open,        ///< the file is open and can be read
        Unreadable,  ///< the file is missing or may not be read
        NotAFile,    ///< the path names a directory, a device or anything else that is no regular file
    };
    /// Opens `path` without ever blocking, even when it names a pipe.
    explicit ZipFile(const std::string& path);
    ~ZipFile() override;
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    Status status() const { return status_; }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t length) const override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    Status status_ = Status::Unreadable;
};

struct ZipEntryRead {
    enum class Status {
        Ok,        ///< `data` holds the whole entry
        NoEntry,   ///< the archive is readable but has no entry of that name
        TooLarge,  ///< the entry's data comes to more than the limit
        Corrupt,   ///< no zip, an archive that cannot be read as one, or an entry that cannot be extracted
    };
    Status status = Status::Corrupt;
    std::string data;
    /// Whether `data` has the checksum the directory gives for it; meaningful only with `Ok`. A damaged entry is
    /// still read: whether to use it is the caller's choice.
    bool crcMatches = false;
};

/// Reads the entry called exactly `name` (bytes compared as they are) from `source`; when the directory names it
/// more than once, the first of them, which is the one `java -jar` reads before its JVM exists. Entries whose data
/// comes to more than `limit` bytes are not read.
ZipEntryRead readZipEntry(const ZipSource& source, std::string_view name, std::size_t limit);

}  // namespace zarn
