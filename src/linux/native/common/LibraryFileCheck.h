// A check of a library file before it is handed to the dynamic loader.
//
// Contract: Linux's loader maps the loadable segments of an ELF file where its program headers
// say and writes into them while relocating; when the file ends before a segment does, that
// access faults (SIGBUS) inside dlopen() instead of making it fail. checkLibraryFile reads the
// ELF header and the program headers with plain reads and reports a file that ends before its
// last loadable segment. Anything it cannot make sense of (no regular file, not 64-bit ELF of
// this byte order, headers missing or cut) passes: the loader then reports it itself.
#pragma once

#include <string>

/// Why the loader must not be given the file at `path`, in the form of a loader error text
/// ("<path>: ..."), or an empty text when the loader may try it.
std::string checkLibraryFile(const std::string& path);
