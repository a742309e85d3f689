#include "JarFile.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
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
constexpr std::size_t kManifestLimit = std::size_t{16} * 1024 * 1024;

// The entry `name` of the open `archive`, when it can be read whole and is at most `limit` bytes.
std::optional<std::string> readEntry(const ZipFunctions* zip, zip_t* archive, const char* name, std::size_t limit) {
    zip_stat_t stat;
    zip->statInit(&stat);
    if (zip->stat(archive, name, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limit) {
        return std::nullopt;
    }
    const std::unique_ptr<zip_file_t, EntryCloser> entry(zip->fopen(archive, name, 0), EntryCloser{zip});
    if (!entry) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    zip_uint64_t done = 0;
    while (done < stat.size) {
        const zip_int64_t n = zip->fread(entry.get(), content.data() + done, stat.size - done);
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<zip_uint64_t>(n);
    }
    return content;
}

std::unique_ptr<zip_t, ArchiveCloser> openArchive(const ZipFunctions* zip, const std::string& path) {
    int openError = 0;
    return {zip->open(path.c_str(), ZIP_RDONLY, &openError), ArchiveCloser{zip}};
}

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
    const auto archive = openArchive(zip, path);
    if (!archive) {
        return result;
    }
    const std::optional<std::string> text = readEntry(zip, archive.get(), kManifestName, kManifestLimit);
    if (!text) {
        return result;
    }
    auto attributes = parseManifest(*text);
    if (!attributes) {
        return result;
    }
    result.status = JarManifest::Status::Ok;
    result.attributes = std::move(*attributes);
    return result;
}

std::optional<std::string> readJarEntry(const std::string& path, const std::string& name, std::size_t limit) {
    std::string error;
    const ZipFunctions* const zip = platform::zipLibrary(error);
    if (zip == nullptr) {
        return std::nullopt;
    }
    const auto archive = openArchive(zip, path);
    if (!archive) {
        return std::nullopt;
    }
    return readEntry(zip, archive.get(), name.c_str(), limit);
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
