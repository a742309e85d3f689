#include "Manifest.h"

#include <algorithm>
#include <cctype>

namespace zarn {

namespace {

std::string trim(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        if (i > start) {
            result.push_back(text.substr(start, i - start));
        }
    }
    return result;
}

std::optional<std::string> trimmed(const ManifestAttributes& attributes, const char* name) {
    const auto it = attributes.find(name);
    if (it == attributes.end()) {
        return std::nullopt;
    }
    return trim(it->second);
}

// The name ends at the first colon, which must be followed by one space; the name may be empty.
bool isHeader(std::string_view line) {
    const auto colon = line.find(':');
    return colon != std::string_view::npos && colon + 1 < line.size() && line[colon + 1] == ' ';
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<ManifestAttributes> parseManifest(std::string_view text) {
    // As in `java -jar`'s first reading, nothing after a NUL byte counts.
    text = text.substr(0, text.find('\0'));
    // Split into lines first; a continuation line is glued to the header before it.
    std::vector<std::string> headers;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        // As with `java -jar`, a last line without a line end does not count, but it must still be a header.
        if (end == text.size()) {
            if (!isHeader(text.substr(i))) {
                return std::nullopt;
            }
            break;
        }
        const std::string line(text.substr(i, end - i));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
            ++end;
        }
        i = end + 1;
        if (line.empty()) {
            break;
        }
        // With nothing to continue, a line that starts with a space is a header of its own, space and all.
        if (line[0] == ' ' && !headers.empty()) {
            headers.back() += line.substr(1);
        } else {
            headers.push_back(line);
        }
    }
    ManifestAttributes attributes;
    for (const auto& header : headers) {
        if (!isHeader(header)) {
            return std::nullopt;
        }
        const auto colon = header.find(':');
        attributes[header.substr(0, colon)] = header.substr(colon + 2);
    }
    return attributes;
}

JarLaunchAttributes jarLaunchAttributes(const ManifestAttributes& attributes) {
    JarLaunchAttributes result;
    if (const auto opens = attributes.find("Add-Opens"); opens != attributes.end()) {
        result.addOpens = words(opens->second);
    }
    if (const auto exports = attributes.find("Add-Exports"); exports != attributes.end()) {
        result.addExports = words(exports->second);
    }
    // `java` compares this one as written: " ALL-UNNAMED" is refused.
    if (const auto access = attributes.find("Enable-Native-Access"); access != attributes.end()) {
        result.enableNativeAccess = access->second;
    }
    result.splashImage = trimmed(attributes, "SplashScreen-Image");
    return result;
}

}  // namespace zarn
