// Input and output through the C library.
//
// Neither the launcher nor its runtime library uses a C++ stream at start-up: not to read a file,
// not to write to standard output or standard error, not to compose a text. The first C++ stream
// of a process builds the classic locale with all its facets, which would take a good part of the
// launcher's own start-up time; and with the C++ runtime linked statically, using one at all
// brings that machinery into the binary (bench/README.md has the measurements). Files are read
// with fopen and the lines written with fwrite, through the owner below.
#pragma once

#include <cstdio>
#include <memory>

/// Closes a C file stream.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

/// An open C file stream, closed when its owner goes; null when opening failed.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
