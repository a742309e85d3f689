#include "JarFile.h"

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace zarn {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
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
    int openError = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &openError));
    if (!archive) {
        return result;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), kManifestName, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        stat.size > kManifestLimit) {
        return result;
    }
    const std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(archive.get(), kManifestName, 0));
    if (!entry) {
        return result;
    }
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    zip_uint64_t done = 0;
    while (done < stat.size) {
        const zip_int64_t n = zip_fread(entry.get(), text.data() + done, stat.size - done);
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

std::string jarErrorMessage(JarManifest::Status status, const std::string& path) {
    return status == JarManifest::Status::Unreadable ? "Error: Unable to access jarfile " + path
                                                     : "Error: Invalid or corrupt jarfile " + path;
}

std::string missingMainClassMessage(const std::string& path) {
    return "no main manifest attribute, in " + path;
}

}  // namespace zarn
