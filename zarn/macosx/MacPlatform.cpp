// macOS: where the JVM and splash screen libraries live; a logged-in session always has a display.
#include "Platform.h"

namespace zarn::platform {

const char* jvmLibraryRelativePath() {
    return "lib/server/libjvm.dylib";
}

const char* splashLibraryRelativePath() {
    return "lib/libsplashscreen.dylib";
}

bool displayAvailable() {
    return true;
}

}  // namespace zarn::platform
