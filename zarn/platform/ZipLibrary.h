// libzip, loaded only when a jar's manifest has to be read.
//
// Most launches never read a jar themselves (only `-jar` does, before the JVM exists), and linking libzip
// would load it and the libraries it depends on (compression and crypto libraries among them) into every
// process at start-up. So it is opened by name on first use.
//
// Contract of every implementation:
// - `zipLibrary` opens the library at most once per process, on its first call, and is safe to call from
//   several threads; the library stays loaded for the life of the process.
// - It never throws and prints nothing: a library that cannot be opened, or that lacks one of the
//   functions, gives null and the loader's own message in `error`.
#pragma once

#include <zip.h>

#include <string>

namespace zarn::platform {

/// The libzip functions the jar reader uses, with libzip's own signatures.
struct ZipFunctions {
    decltype(&zip_open) open;
    decltype(&zip_discard) discard;
    decltype(&zip_stat_init) statInit;
    decltype(&zip_stat) stat;
    decltype(&zip_fopen) fopen;
    decltype(&zip_fread) fread;
    decltype(&zip_fclose) fclose;
};

/// The loaded functions, or null with the reason in `error` (a message naming the library).
const ZipFunctions* zipLibrary(std::string& error);

}  // namespace zarn::platform
