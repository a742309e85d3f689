// macOS: where the JVM library lives; a logged-in session always has a display.
#include "Platform.h"

namespace zarn::platform {

const char* jvmLibraryRelativePath() {
    return "lib/server/libjvm.dylib";
}

bool displayAvailable() {
    return true;
}

}  // namespace zarn::platform
