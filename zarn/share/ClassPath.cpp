/*
 * Expands class path wildcard entries by listing directories with POSIX calls.
 * `expandClassPathWildcards` cuts the path at each ':' and hands every piece to `expandEntry`,
 * which lists the matching jar names of that directory and joins them with ':' in place of the
 * entry.
 */
#include "ClassPath.h"

#include <dirent.h>

#include <memory>

namespace zarn {

namespace {

// POSIX directory reading rather than std::filesystem, which Apple's C++ library offers only from macOS 10.15
// on, later than the systems the library runs on.
struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string expandEntry(const std::string& entry) {
    std::string directory;
    if (entry == "*") {
        directory = "";
    } else if (endsWith(entry, "/*")) {
        directory = entry.substr(0, entry.size() - 1);
    } else {
        return entry;
    }
    // A directory that cannot be opened leaves a null listing, so the loop reads nothing and the
    // entry stays as given.
    const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.empty() ? "." : directory.c_str()));
    std::string expanded;
    while (const dirent* const item = listing ? readdir(listing.get()) : nullptr) {
        const std::string name = item->d_name;
        if (endsWith(name, ".jar") || endsWith(name, ".JAR")) {
            if (!expanded.empty()) {
                expanded += ':';
            }
            expanded += directory + name;
        }
    }
    return expanded.empty() ? entry : expanded;
}

}  // namespace

std::string expandClassPathWildcards(const std::string& classPath) {
    if (classPath.find('*') == std::string::npos) {
        return classPath;
    }
    std::string result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = classPath.find(':', start);
        // Empty pieces, as in "a::b", pass through empty, so every separator is kept.
        result += expandEntry(classPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        result += ':';
        start = end + 1;
    }
    return result;
}

}  // namespace zarn
