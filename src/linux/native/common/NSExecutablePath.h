// Stand-in for the one macOS-only call the launcher makes, so that the macOS units build and
// run on Linux.
//
// Contract (the macOS calling convention): `buf` receives the path the program was started
// with and its terminating NUL when `*bufsize` is large enough, and the result is 0.
// Otherwise nothing is written, `*bufsize` is set to the size needed (terminator included)
// and the result is -1. A positive result means the path cannot be determined.
// Like macOS, the path is the one handed to execve (getauxval(AT_EXECFN)): it may be
// relative, and links on the way stay unresolved. When that path names no existing entry
// (the process changed its directory, or was started through fexecve) /proc/self/exe is used.
#pragma once

#include <cstdint>

// The name is the platform's own, so that the code calling it is the same on both systems.
extern "C" int _NSGetExecutablePath(char* buf, std::uint32_t* bufsize);  // NOLINT(bugprone-reserved-identifier)
