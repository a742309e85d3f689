// Path text rules, and the few path operations that ask the operating system.
// Both '/' and '\\' count as directory separators; every path built here uses '/'.
#pragma once

#include <string>

namespace FileUtils {

/// Separates the entries of a search path held in one string.
constexpr char pathSeparator = ':';

bool isDirSeparator(char c);
/// Directory part without trailing separators; empty when the only separators lead the path.
std::string dirname(const std::string& path);
/// Text after the last separator; empty for a path ending in a separator.
std::string basename(const std::string& path);
/// Suffix with its dot, or empty (a ".." component has none).
std::string suffix(const std::string& path);
std::string combinePath(const std::string& parent, const std::string& child);
std::string removeTrailingSlash(const std::string& path);
std::string normalizePath(std::string path);
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);

// Platform part.

/// True when stat() succeeds: any kind of entry, links followed. False for a path holding a
/// NUL byte, which names no entry.
bool isFileExists(const std::string& path);
/// Joins a relative path to the current directory; throws CvError when it cannot be read.
std::string toAbsolutePath(const std::string& path);
std::string stripExeSuffix(const std::string& path);

}  // namespace FileUtils
