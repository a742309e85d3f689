/*
 * Finds the Java runtime from where this library sits, and reads the runtime's feature release
 * from its "release" file. runtimeHomeFromLibrary walks up from the library path: it drops the
 * file name, then an optional "zarn" directory, then requires a "lib" directory and returns that
 * directory's parent. featureReleaseFromReleaseFile reads the leading digits of the first
 * JAVA_VERSION line.
 */
#include "RuntimeHome.h"

#include <cctype>

namespace zarn {

namespace {

// A path with no slash has no parent, and "/lib" gives "", which the caller turns into the root.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// For example, "/opt/jdk/lib/zarn/libzarn.dylib" gives "/opt/jdk/lib/zarn", then "/opt/jdk/lib",
// then "/opt/jdk".
std::string runtimeHomeFromLibrary(const std::string& libraryRealPath) {
    std::string directory = parentOf(libraryRealPath);
    if (nameOf(directory) == "zarn") {
        directory = parentOf(directory);
    }
    if (nameOf(directory) != "lib") {
        return {};
    }
    const std::string home = parentOf(directory);
    // The file system root as home is written "/", not "".
    return home.empty() && !directory.empty() ? "/" : home;
}

int featureReleaseFromReleaseFile(std::string_view releaseText) {
    constexpr std::string_view key = "JAVA_VERSION=";
    std::size_t pos = 0;
    while (pos < releaseText.size()) {
        std::size_t end = releaseText.find('\n', pos);
        if (end == std::string_view::npos) {
            end = releaseText.size();
        }
        const std::string_view line = releaseText.substr(pos, end - pos);
        // Only a line that starts with the key counts, and the first such line decides the result
        // even when its value holds no digits.
        if (line.substr(0, key.size()) == key) {
            std::string_view value = line.substr(key.size());
            if (!value.empty() && value.front() == '"') {
                value.remove_prefix(1);
            }
            // "1.8.0_402" style versions predate the module system and are not runtimes this library can start.
            int feature = 0;
            std::size_t i = 0;
            // The bound ends the loop once feature reaches 100000, so the value stays below
            // 1000000 and cannot overflow an int. For JAVA_VERSION="21.0.2" the loop stops at the
            // dot and returns 21.
            for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])) && feature < 100000; ++i) {
                feature = feature * 10 + (value[i] - '0');
            }
            // No digits, as in an empty or unquoted non-numeric value, gives 0.
            return i > 0 ? feature : 0;
        }
        pos = end + 1;
    }
    return 0;
}

}  // namespace zarn
