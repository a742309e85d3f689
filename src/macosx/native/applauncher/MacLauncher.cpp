// Process entry of the launcher.
#include <new>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "app.h"

namespace {

void initJvmLauncher() {
    throw makeException("The bundle start-up is not built yet", CV_SOURCE_POS("initJvmLauncher", 0));
}

}  // namespace

__attribute__((visibility("default"))) int main(int argc, char** argv) {
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
