#include "ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace zarn {

bool ZipMemory::read(std::uint64_t offset, unsigned char* out, std::size_t length) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        return false;
    }
    std::memcpy(out, bytes_.data() + offset, length);
    return true;
}

ZipFile::ZipFile(const std::string& path) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer; regular files ignore it.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        status_ = Status::NotAFile;
        return;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    status_ = Status::Open;
}

ZipFile::~ZipFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ZipFile::read(std::uint64_t offset, unsigned char* out, std::size_t length) const {
    if (status_ != Status::Open || offset > size_ || length > size_ - offset) {
        return false;
    }
    while (length > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return false;
        }
        const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // an error, or a file that shrank since it was opened
        }
        const auto done = static_cast<std::size_t>(n);
        out += done;
        offset += done;
        length -= done;
    }
    return true;
}

namespace {

using Status = ZipEntryRead::Status;

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// The unit in which the directory and compressed data are read: a small jar's whole directory in one read.
constexpr std::size_t kChunk = 64 * 1024;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Whether [offset, offset + length) lies within [0, size), without overflowing.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Where the central directory lies in the source, with the offset that entries' offsets are counted from.
struct Directory {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t base = 0;
};

// The directory of the zip64 end record found at `at`, which must end before `limit`.
std::optional<Directory> zip64Directory(const ZipSource& source, std::uint64_t at, std::uint64_t limit) {
    std::array<unsigned char, kZip64EndSize> record{};
    if (!fits(at, kZip64EndSize, limit) || !source.read(at, record.data(), record.size()) ||
        le32(record.data()) != kZip64EndSignature) {
        return std::nullopt;
    }
    const std::uint64_t size = le64(record.data() + 40);
    const std::uint64_t offset = le64(record.data() + 48);
    if (size > at || offset > at - size) {
        return std::nullopt;
    }
    return Directory{at - size, size, at - size - offset};
}

// The central directory named by the end record, which is searched backwards over the longest comment there can
// be. The record must close the file: `java` refuses an archive with anything after its comment.
std::optional<Directory> findDirectory(const ZipSource& source) {
    const std::uint64_t fileSize = source.size();
    if (fileSize < kEndSize) {
        return std::nullopt;
    }
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment);
    const std::uint64_t tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!source.read(tailStart, tail.data(), tail.size())) {
        return std::nullopt;
    }
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        const unsigned char* const end = tail.data() + at;
        if (le32(end) != kEndSignature || at + kEndSize + le16(end + 20) != tail.size()) {
            continue;
        }
        const std::uint64_t endAt = tailStart + at;
        // A zip64 locator right before the end record says the real figures are in the zip64 end record. Its
        // stated offset is counted from the archive's start, so with anything in front of the archive the record
        // is found where it normally lies: right before the locator.
        std::array<unsigned char, kZip64LocatorSize> locator{};
        if (endAt >= kZip64LocatorSize && source.read(endAt - kZip64LocatorSize, locator.data(), locator.size()) &&
            le32(locator.data()) == kZip64LocatorSignature) {
            const std::uint64_t locatorAt = endAt - kZip64LocatorSize;
            if (auto directory = zip64Directory(source, le64(locator.data() + 8), locatorAt)) {
                return directory;
            }
            if (locatorAt >= kZip64EndSize) {
                return zip64Directory(source, locatorAt - kZip64EndSize, locatorAt);
            }
            return std::nullopt;
        }
        const std::uint64_t size = le32(end + 12);
        const std::uint64_t offset = le32(end + 16);
        if (size > endAt || offset > endAt - size) {
            return std::nullopt;
        }
        return Directory{endAt - size, size, endAt - size - offset};
    }
    return std::nullopt;
}

// Sequential reading through a window of the source, so that a directory of any size needs little memory.
class Cursor {
public:
    Cursor(const ZipSource& source, std::uint64_t start, std::uint64_t end)
        : source_(source), position_(start), end_(end) {}

    bool atEnd() const { return position_ == end_; }

    /// The next `length` bytes, valid until the next call; null when they run past the end or cannot be read.
    const unsigned char* take(std::size_t length) {
        static constexpr unsigned char kNothing = 0;
        if (!fits(position_, length, end_)) {
            return nullptr;
        }
        if (length == 0) {
            return &kNothing;  // not null, whether or not a window has been read yet
        }
        if (position_ < windowStart_ || position_ - windowStart_ + length > window_.size()) {
            const std::uint64_t want = std::min<std::uint64_t>(end_ - position_, std::max(length, kChunk));
            window_.resize(static_cast<std::size_t>(want));
            if (!source_.read(position_, window_.data(), window_.size())) {
                window_.clear();
                return nullptr;
            }
            windowStart_ = position_;
        }
        const unsigned char* const bytes = window_.data() + (position_ - windowStart_);
        position_ += length;
        return bytes;
    }

private:
    const ZipSource& source_;
    std::uint64_t position_;
    std::uint64_t end_;
    std::uint64_t windowStart_ = 0;
    std::vector<unsigned char> window_;
};

struct Entry {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
};

// The first entry of the directory called `name`, as `java -jar` first reads the directory: entries are checked
// up to that one only, so a damaged entry after it does not matter, and its figures are taken as the central
// header writes them. A saturated size or offset is not looked up in the entry's zip64 extra field: `java`
// refuses a manifest whose compressed size or offset is saturated, and takes a saturated size for a bound.
// Nothing when there is none, `Corrupt` when the directory is not well formed up to it.
std::optional<Entry> findEntry(const ZipSource& source, const Directory& directory, std::string_view name,
                               Status& status) {
    Cursor cursor(source, directory.start, directory.start + directory.size);
    while (!cursor.atEnd()) {
        const unsigned char* const header = cursor.take(kCentralSize);
        if (header == nullptr || le32(header) != kCentralSignature) {
            status = Status::Corrupt;
            return std::nullopt;
        }
        Entry entry;
        entry.method = le16(header + 10);
        entry.crc = le32(header + 16);
        entry.compressedSize = le32(header + 20);
        entry.size = le32(header + 24);
        entry.localOffset = le32(header + 42);
        const std::size_t nameLength = le16(header + 28);
        const std::size_t extraLength = le16(header + 30);
        const std::size_t commentLength = le16(header + 32);
        const unsigned char* const entryName = cursor.take(nameLength);
        // The name is compared before the rest is taken, which may move the window under it.
        const bool match =
            entryName != nullptr && std::string_view(reinterpret_cast<const char*>(entryName), nameLength) == name;
        if (entryName == nullptr || cursor.take(extraLength) == nullptr || cursor.take(commentLength) == nullptr) {
            status = Status::Corrupt;
            return std::nullopt;
        }
        if (match) {
            return entry;
        }
    }
    status = Status::NoEntry;
    return std::nullopt;
}

// zlib's inflate state, ended with the object.
class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) {
            inflateEnd(&stream_);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

// Inflates the raw deflate stream of `compressedSize` bytes at `offset` into `out`, as far as the stream, its
// bytes and `room` go: like `java -jar`, a stream that ends early or is cut short gives what it held, and one that
// holds more than `room` is read up to there. Past `room` zlib is still let decode what needs no output, so that
// the stream is refused when its next block is bad, as in one call with the whole output buffer. False on a
// stream that is not deflate data.
bool inflateEntry(const ZipSource& source, std::uint64_t offset, std::uint64_t compressedSize, std::size_t room,
                  std::string& out) {
    Inflater inflater;
    if (!inflater.ok()) {
        return false;
    }
    z_stream& stream = inflater.stream();
    std::vector<unsigned char> input(static_cast<std::size_t>(std::min<std::uint64_t>(compressedSize, kChunk)));
    std::uint64_t left = compressedSize;
    // zlib wants somewhere to write even when it may write nothing.
    unsigned char none = 0;
    while (true) {
        if (stream.avail_in == 0 && left > 0) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            if (!source.read(offset, input.data(), length)) {
                return false;
            }
            offset += length;
            left -= length;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(length);
        }
        const std::size_t produced = out.size();
        const std::size_t step = std::min(room - produced, kChunk);
        out.resize(produced + step);
        stream.next_out = step == 0 ? &none : reinterpret_cast<unsigned char*>(out.data()) + produced;
        stream.avail_out = static_cast<uInt>(step);
        const uInt inBefore = stream.avail_in;
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.resize(produced + (step - stream.avail_out));
        if (result == Z_STREAM_END) {
            return true;
        }
        // Z_BUF_ERROR is no fault: the input or the room has run out.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            return false;
        }
        // With input at hand (it was refilled above while any was left) and room to write, zlib always moves on;
        // when it did not, one of them has run out.
        if (stream.avail_in == inBefore && out.size() == produced) {
            return true;
        }
    }
}

}  // namespace

ZipEntryRead readZipEntry(const ZipSource& source, std::string_view name, std::size_t limit) {
    ZipEntryRead result;
    const std::optional<Directory> directory = findDirectory(source);
    if (!directory) {
        return result;
    }
    const std::optional<Entry> entry = findEntry(source, *directory, name, result.status);
    if (!entry) {
        return result;
    }
    // The encryption flag is not looked at, as `java -jar`'s first reading does not look at it: the bytes are read
    // as they are, and the JVM then refuses the entry.
    result.status = Status::Corrupt;
    // `java` refuses a deflated entry with no compressed bytes at all, though a single byte that inflates to
    // nothing will do.
    if ((entry->method != kStored && entry->method != kDeflated) ||
        (entry->method == kDeflated && entry->compressedSize == 0)) {
        return result;
    }
    const std::uint64_t fileSize = source.size();
    std::array<unsigned char, kLocalSize> local{};
    if (entry->localOffset > std::numeric_limits<std::uint64_t>::max() - directory->base) {
        return result;
    }
    const std::uint64_t localAt = directory->base + entry->localOffset;
    if (!fits(localAt, kLocalSize, fileSize) || !source.read(localAt, local.data(), local.size()) ||
        le32(local.data()) != kLocalSignature) {
        return result;
    }
    // The local header's own sizes may be zero (a data descriptor follows the data) or saturated (zip64); only its
    // name and extra field lengths are needed, to find where the data starts.
    const std::uint64_t dataAt = localAt + kLocalSize + le16(local.data() + 26) + le16(local.data() + 28);
    if (!fits(dataAt, entry->compressedSize, fileSize)) {
        return result;
    }
    // A stored entry is as long as its compressed size says, whatever its size says; a deflated one inflates to no
    // more than its size. Either must fit under the limit, which is weighed by what is read, not by what the
    // header claims: a manifest that claims 4 GiB and holds 50 bytes is read as `java` reads it.
    const std::uint64_t wanted = entry->method == kStored ? entry->compressedSize : entry->size;
    if (entry->method == kStored && wanted > limit) {
        result.status = Status::TooLarge;
        return result;
    }
    const auto room = static_cast<std::size_t>(wanted > limit ? std::uint64_t{limit} + 1 : wanted);
    if (entry->method == kStored) {
        result.data.resize(room);
        if (!source.read(dataAt, reinterpret_cast<unsigned char*>(result.data.data()), room)) {
            result.data.clear();
            return result;
        }
    } else if (!inflateEntry(source, dataAt, entry->compressedSize, room, result.data)) {
        result.data.clear();
        return result;
    }
    if (result.data.size() > limit) {
        result.data.clear();
        result.status = Status::TooLarge;
        return result;
    }
    // zlib's crc32 takes its length as uInt, narrower than an entry may be.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(result.data.data());
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::size_t done = 0; done < result.data.size();) {
        const std::size_t length = std::min<std::size_t>(result.data.size() - done, kChunk);
        crc = crc32(crc, bytes + done, static_cast<uInt>(length));
        done += length;
    }
    result.crcMatches = crc == entry->crc;
    result.status = Status::Ok;
    return result;
}

}  // namespace zarn
