// Linux: where the JVM and splash screen libraries live and whether an X11 or Wayland display is there.
#include <cstdlib>

#include "Platform.h"

namespace zarn::platform {

const char* jvmLibraryRelativePath() {
    return "lib/server/libjvm.so";
}

const char* splashLibraryRelativePath() {
    return "lib/libsplashscreen.so";
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace zarn::platform
