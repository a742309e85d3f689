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

/// Parses the main section of a manifest: lines end in CR, LF or CRLF, and a last line without one is ignored (but it
/// must be a header); a line that starts with one space continues the previous value; "Name: value" ends the
/// name at the first colon, which needs one space after it; the section ends at the first empty line. Nothing when a
/// line is not a header (the jar is then corrupt for `java`). A repeated name keeps its last value.
std::optional<ManifestAttributes> parseManifest(std::string_view text);

/// What a jar's manifest asks of the launch.
struct JarLaunchAttributes {
    std::optional<std::string> mainClass;           ///< Main-Class, trimmed; present even when empty
    std::vector<std::string> addOpens;              ///< Add-Opens entries "module/package"
    std::vector<std::string> addExports;            ///< Add-Exports entries "module/package"
    std::optional<std::string> enableNativeAccess;  ///< Enable-Native-Access, trimmed
    std::optional<std::string> splashImage;         ///< SplashScreen-Image, trimmed
};

JarLaunchAttributes jarLaunchAttributes(const ManifestAttributes& attributes);

}  // namespace zarn
