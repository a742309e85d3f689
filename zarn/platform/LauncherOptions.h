// Which launcher options of `java` are this system's own.
//
// Contract of every implementation (linux/, macosx/): a constant answer, the same for every call.
#pragma once

namespace zarn::platform {

/// True where `java` takes the Mac's launcher options (-XstartOnFirstThread, -Xdock:name=, -Xdock:icon=)
/// itself; elsewhere they go to the JVM, which refuses them.
bool hasMacLauncherOptions();

}  // namespace zarn::platform
