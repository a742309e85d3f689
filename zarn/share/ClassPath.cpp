#include "ClassPath.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace zarn {

namespace {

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
    std::error_code error;
    std::filesystem::directory_iterator it(directory.empty() ? "." : directory, error);
    std::string expanded;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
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
