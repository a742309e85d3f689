#pragma once

#include "CfgFile.h"

namespace testsupport {

/// The macro values the launcher would set for a bundle at /Applications/Demo.app; shared by the
/// fuzz targets and the benchmarks, which need a realistic expansion but no real bundle.
inline const CfgFile::Macros& demoBundleMacros() {
    static const CfgFile::Macros macros = {
        {"$APPDIR", "/Applications/Demo.app/Contents/app"},
        {"$BINDIR", "/Applications/Demo.app/Contents/MacOS"},
        {"$ROOTDIR", "/Applications/Demo.app"},
    };
    return macros;
}

}  // namespace testsupport
