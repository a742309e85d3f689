/*
 * Tells the launcher that this build does not take the Mac's launcher options.
 */
#include "LauncherOptions.h"

namespace zarn::platform {

bool hasMacLauncherOptions() {
    return false;
}

}  // namespace zarn::platform
