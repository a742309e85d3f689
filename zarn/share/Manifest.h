// The main section of a jar manifest, and what `java -jar` takes from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

/// The main attributes of a manifest; names compare without regard to case, as in java.util.jar.Attributes.Name.
using ManifestAttributes = std::map<std::string, std::string, CaseInsensitiveLess>;

/// Parses the main section of a manifest as `java -jar` first reads it, before the JVM runs (the JVM reads it once
/// more, by stricter rules). Nothing after a NUL byte counts; lines end in CR, LF or CRLF, and a last line without
/// one is ignored (but it must be a header); a line that starts with one space continues the previous header, or
/// is a header itself when it is the first line; "Name: value" ends the name (which may be empty) at the first
/// colon, which needs one space after it; the section ends at the first empty line. Nothing when a line is not a
/// header (the jar is then corrupt for `java`). A repeated name keeps its last value.
std::optional<ManifestAttributes> parseManifest(std::string_view text);

/// What a jar's manifest asks of the launch before the JVM runs.
struct JarLaunchAttributes {
    std::vector<std::string> addOpens;              ///< Add-Opens entries "module/package"
    std::vector<std::string> addExports;            ///< Add-Exports entries "module/package"
    std::optional<std::string> enableNativeAccess;  ///< Enable-Native-Access, as written
    std::optional<std::string> splashImage;         ///< SplashScreen-Image, trimmed
};

JarLaunchAttributes jarLaunchAttributes(const ManifestAttributes& attributes);

}  // namespace zarn
