// Opening the launcher's input files (its configuration, the package file, the runtime's library)
// so that what kind of file sits at a path cannot hold the launcher up.
//
// Contract (POSIX):
// - A path is opened once, read-only, with O_NONBLOCK, O_NOCTTY and O_CLOEXEC, so that a FIFO
//   without a writer, or a device that would wait, returns at once and a terminal never becomes
//   the controlling one. Its kind is taken with fstat() on that open descriptor, not with a stat()
//   in front of the open, which a swap of the entry in between would get past. Links are followed.
// - Regular files and directories are accepted: a directory opens, and reading it fails at once
//   (EISDIR), which the readers report like any other read error. FIFOs, sockets and devices are
//   refused with `notRegularFile`: reading them may wait forever or never reach an end.
// - `open` hands back a C stream that reads in blocking mode again; the caller closes it.
// - `refusal` is for a file that another component then opens by its path: the dynamic loader has
//   no way to load from a descriptor. Between the check and the loader's own open, whoever may
//   rename entries in the runtime's directory could put a FIFO in place of the library. That is
//   accepted: the same person could as well put a library of their own there, so the check guards
//   against broken and odd bundles, not against their owner.
#pragma once

#include <cstdio>
#include <string>

namespace InputFile {

/// Why a FIFO, a socket or a device is refused.
inline constexpr const char* notRegularFile = "Not a regular file";

/// Opens `path` for reading as a C stream (mode "r"). Returns null when it cannot be opened, with
/// `error` set to the system's error text, or when it is refused, with `error` set to
/// `notRegularFile`. Never waits for the file to become readable.
std::FILE* open(const std::string& path, std::string& error);

/// `notRegularFile` when `path` names a FIFO, a socket or a device; empty otherwise, and also
/// when it cannot be opened (whoever opens it next reports that in its own words).
std::string refusal(const std::string& path);

}  // namespace InputFile
