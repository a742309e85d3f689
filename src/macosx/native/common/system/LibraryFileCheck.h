// A check of a library file before it is handed to the dynamic loader.
//
// Contract: on macOS there is nothing to check: dyld validates the segments of an image against
// the file's size and fails dlopen() with its own text for a file that is cut short.
#pragma once

#include <string>

/// Always empty: the loader may try every file.
inline std::string checkLibraryFile(const std::string&) {
    return std::string();
}
