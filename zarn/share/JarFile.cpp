#include "JarFile.h"

#include "ZipArchive.h"

namespace zarn {

// Neither read compares the entry's checksum: `java` starts a jar whose manifest does not match it and shows a
// splash image that does not, and what reads the bytes (the manifest parser, the image decoders) takes any input.

namespace {

constexpr const char* kManifestName = "META-INF/MANIFEST.MF";
// A manifest is a few lines of text; anything this large is not one.
constexpr std::size_t kManifestLimit = std::size_t{16} * 1024 * 1024;

}  // namespace

JarManifest readJarManifest(const std::string& path) {
    JarManifest result;
    const ZipFile file(path);
    if (file.status() == ZipFile::Status::Unreadable) {
        result.status = JarManifest::Status::Unreadable;
        return result;
    }
    result.status = JarManifest::Status::Corrupt;
    const ZipEntryRead manifest = readZipEntry(file, kManifestName, kManifestLimit);
    if (manifest.status != ZipEntryRead::Status::Ok) {
        return result;
    }
    auto attributes = parseManifest(manifest.data);
    if (!attributes) {
        return result;
    }
    result.status = JarManifest::Status::Ok;
    result.attributes = std::move(*attributes);
    return result;
}

std::optional<std::string> readJarEntry(const std::string& path, const std::string& name, std::size_t limit) {
    const ZipFile file(path);
    ZipEntryRead entry = readZipEntry(file, name, limit);
    if (entry.status != ZipEntryRead::Status::Ok) {
        return std::nullopt;
    }
    return std::move(entry.data);
}

std::string jarErrorMessage(JarManifest::Status status, const std::string& path) {
    switch (status) {
        case JarManifest::Status::Unreadable:
            return "Error: Unable to access jarfile " + path;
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
