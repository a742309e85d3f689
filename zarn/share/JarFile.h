// Reading the manifest of a -jar application before the JVM exists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Manifest.h"

namespace zarn {

struct JarManifest {
    enum class Status {
        Ok,          ///< `attributes` holds the main section
        Unreadable,  ///< the file is missing or cannot be read
        Corrupt,     ///< not a zip, no manifest, or a manifest that is not well formed
    };
    Status status = Status::Corrupt;
    ManifestAttributes attributes;
};

/// Reads META-INF/MANIFEST.MF (the name in exactly this case, as `java -jar` looks it up) from the jar at `path`.
JarManifest readJarManifest(const std::string& path);

/// The whole entry `name` of the zip or jar at `path`; nothing when the file or the entry cannot be read, or when the
/// entry is larger than `limit` bytes.
std::optional<std::string> readJarEntry(const std::string& path, const std::string& name, std::size_t limit);

/// The line `java -jar` prints when the jar cannot be used: "Error: Unable to access jarfile X",
/// "Error: Invalid or corrupt jarfile X" or, for a manifest without Main-Class, "no main manifest attribute, in X".
std::string jarErrorMessage(JarManifest::Status status, const std::string& path);
std::string missingMainClassMessage(const std::string& path);

}  // namespace zarn
