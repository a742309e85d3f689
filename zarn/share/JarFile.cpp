#include "JarFile.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "ZipLibrary.h"

namespace zarn {

namespace {

using platform::ZipFunctions;

struct ArchiveCloser {
    const ZipFunctions* zip;
    void operator()(zip_t* archive) const { zip->discard(archive); }
};

struct EntryCloser {
    const ZipFunctions* zip;
    void operator()(zip_file_t* file) const { zip->fclose(file); }
};

constexpr const char* kManifestName = "META-INF/MANIFEST.MF";
// A manifest is a few lines of text; anything this large is not one.
constexpr zip_uint64_t kManifestLimit = zip_uint64_t{16} * 1024 * 1024;

}  // namespace

JarManifest readJarManifest(const std::string& path) {
    JarManifest result;
    std::error_code error;
    if (!std::filesystem::exists(path, error) || ::access(path.c_str(), R_OK) != 0) {
        result.status = JarManifest::Status::Unreadable;
        return result;
    }
    result.status = JarManifest::Status::Corrupt;
    if (!std::filesystem::is_regular_file(path, error)) {
        return result;
    }
    const ZipFunctions* const zip = platform::zipLibrary(result.detail);
    if (zip == nullptr) {
        result.status = JarManifest::Status::NoZipLibrary;
        return result;
    }
    int openError = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip->open(path.c_str(), ZIP_RDONLY, &openError),
                                                        ArchiveCloser{zip});
    if (!archive) {
        return result;
    }
    zip_stat_t stat;
    zip->statInit(&stat);
    if (zip->stat(archive.get(), kManifestName, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        stat.size > kManifestLimit) {
        return result;
    }
    const std::unique_ptr<zip_file_t, EntryCloser> entry(zip->fopen(archive.get(), kManifestName, 0), EntryCloser{zip});
    if (!entry) {
        return result;
    }
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    zip_uint64_t done = 0;
    while (done < stat.size) {
        const zip_int64_t n = zip->fread(entry.get(), text.data() + done, stat.size - done);
        if (n <= 0) {
            return result;
        }
        done += static_cast<zip_uint64_t>(n);
    }
    auto attributes = parseManifest(text);
    if (!attributes) {
        return result;
    }
    result.status = JarManifest::Status::Ok;
    result.attributes = std::move(*attributes);
    return result;
}

std::string jarErrorMessage(JarManifest::Status status, const std::string& path, const std::string& detail) {
    switch (status) {
        case JarManifest::Status::Unreadable:
            return "Error: Unable to access jarfile " + path;
        case JarManifest::Status::NoZipLibrary:
            return "Error: Unable to read the manifest of jarfile " + path + ": " + detail;
        case JarManifest::Status::Ok:
        case JarManifest::Status::Corrupt:
            break;
    }
    return "Error: Invalid or corrupt jarfile " + path;
}

std::string missingMainClassMessage(const std::string& path) {
    return "no main manifest attribute, in " + path;
}

}  // namespace zarn
