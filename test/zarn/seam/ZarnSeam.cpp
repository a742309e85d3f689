// A test variant of the runtime library: the same objects, but with the Mac's launcher options taken as on a Mac,
// and one more export through which a test driver posts work to the first thread's loop, as AWT posts its
// toolkit's start there on a Mac. Never installed; the product library exports ZARN_Launch alone.
#include "FirstThreadLoop.h"
#include "LauncherOptions.h"

namespace zarn::platform {

bool hasMacLauncherOptions() {
    return true;
}

}  // namespace zarn::platform

/// Posts `work(context)` to the first thread's loop; false when the loop has already ended.
extern "C" __attribute__((visibility("default"))) bool ZarnSeam_PostToFirstThread(void (*work)(void*), void* context) {
    return zarn::firstThreadLoop().post(work, context);
}
