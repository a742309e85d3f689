/*
 * Text-only path operations that never touch the file system. Both '/' and '\\' are accepted as
 * separators, and combinePath always joins with '/'.
 */
#include "FileUtils.h"

#include <algorithm>

#include "tstrings.h"

namespace FileUtils {

namespace {

const char kSeparators[] = "/\\";

}  // namespace

bool isDirSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string dirname(const std::string& path) {
    std::string::size_type p;
    // A trailing "/." stands for the directory itself, so the search starts before it: "a/b/."
    // finds the '/' at 1 and yields "a".
    if (tstrings::endsWith(path, "/.") || tstrings::endsWith(path, "\\.")) {
        p = path.find_last_of(kSeparators, path.size() - 3);
        // For "/." the start position size() - 3 wraps to npos and the search runs from the end,
        // so that result is dropped here.
        if (path.size() < 3) {
            p = std::string::npos;
        }
    } else {
        p = path.find_last_of(kSeparators);
    }
    if (p == std::string::npos) {
        return std::string();
    }
    // Runs of separators collapse: "a//b" gives "a", while "/b" has only a leading separator and
    // gives an empty text.
    const std::string::size_type q = path.find_last_not_of(kSeparators, p);
    if (q == std::string::npos) {
        return std::string();
    }
    return path.substr(0, q + 1);
}

std::string basename(const std::string& path) {
    const std::string::size_type p = path.find_last_of(kSeparators);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string suffix(const std::string& path) {
    const std::string::size_type d = path.find_last_of('.');
    if (d == std::string::npos) {
        return std::string();
    }
    if (path.find_first_of(kSeparators, d) != std::string::npos) {
        return std::string();
    }
    // Catches ".." as a whole name or after a separator: "a/.." has d = 3, path[2] is '.' and
    // path[1] is '/'.
    if (d > 0 && path[d - 1] == '.' && (d == 1 || isDirSeparator(path[d - 2]))) {
        return std::string();
    }
    return path.substr(d);
}

std::string combinePath(const std::string& parent, const std::string& child) {
    if (parent.empty()) {
        return child;
    }
    if (child.empty()) {
        return parent;
    }
    std::string result = removeTrailingSlash(parent);
    result += '/';
    // Drops at most one leading separator of the child. combinePath("/", "x") gives "/x", because
    // removeTrailingSlash turns "/" into an empty text.
    result.append(child, isDirSeparator(child[0]) ? 1 : 0, std::string::npos);
    return result;
}

std::string removeTrailingSlash(const std::string& path) {
    const std::string::size_type last = path.find_last_not_of(kSeparators);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string normalizePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    const std::string oldSuffix = suffix(path);
    // A path without a suffix simply gets `newSuffix` appended.
    return path.substr(0, path.size() - oldSuffix.size()) + newSuffix;
}

}  // namespace FileUtils
