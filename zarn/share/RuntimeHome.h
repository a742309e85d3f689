// Where the Java runtime is, seen from this library's own file, and which release it is.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

/// The runtime home for a library installed at "<home>/lib/libzarn.dylib" or "<home>/lib/zarn/libzarn.dylib",
/// given the library's real path. Empty when the path has neither shape.
std::string runtimeHomeFromLibrary(const std::string& libraryRealPath);

/// The feature release (17, 21, 25, ...) named by JAVA_VERSION in the text of a runtime's "release" file;
/// 0 when it names none.
int featureReleaseFromReleaseFile(std::string_view releaseText);

}  // namespace zarn
