// libFuzzer target for the runtime launcher library's zip reader: the input is a whole archive, from which the
// jar manifest is read as a -jar launch reads it, then once more under a limit smaller than most manifests.
//
// A finding is a sanitizer report, anything that escapes, or a broken invariant: data only with success, never
// more of it than the limit, and the same entry whatever the limit when it fits under both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Manifest.h"
#include "ZipArchive.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr std::size_t kLimit = 1 << 20;
constexpr std::size_t kSmallLimit = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zarn::ZipMemory archive(std::string_view(reinterpret_cast<const char*>(data), size));
    using Status = zarn::ZipEntryRead::Status;
    const zarn::ZipEntryRead read = zarn::readZipEntry(archive, "META-INF/MANIFEST.MF", kLimit);
    check(read.status == Status::Ok ? read.data.size() <= kLimit : read.data.empty());
    const zarn::ZipEntryRead small = zarn::readZipEntry(archive, "META-INF/MANIFEST.MF", kSmallLimit);
    if (read.status == Status::Ok) {
        check(read.data.size() <= kSmallLimit
                  ? small.status == Status::Ok && small.data == read.data && small.crcMatches == read.crcMatches
                  : small.status == Status::TooLarge);
        (void)zarn::parseManifest(read.data);
    } else if (read.status != Status::TooLarge) {
        // The size is weighed before the data is looked at: damaged data may be only too large under a small limit.
        check(small.status == read.status || (read.status == Status::Corrupt && small.status == Status::TooLarge));
    }
    return 0;
}
