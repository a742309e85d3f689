/*
 * Tells the launcher that this build takes the Mac's launcher options.
 */
#include "LauncherOptions.h"

namespace zarn::platform {

bool hasMacLauncherOptions() {
    return true;
}

}  // namespace zarn::platform
