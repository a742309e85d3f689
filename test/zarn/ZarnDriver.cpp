// Plays the launcher's part for the runtime library's tests: the exported main calls ZARN_Launch from the
// library named by ZARN_DRIVER_LIBRARY with the launcher's 14 arguments; the library's first call comes back
// here on a new thread and the nested call starts Java.
//
// Built twice: with main exported, as the launcher is, and with main hidden (ZARN_DRIVER_HIDDEN_MAIN), for the
// library's fallback of launching on its new thread itself.
//
// Each entry prints "driver: entry N" to standard error when ZARN_DRIVER_TRACE is set, and, on the second
// entry, the size of its thread's stack, so that the tests can see the two entries and the -Xss size.
//
// With ZARN_DRIVER_TAKE_OVER_LOOP set, the second entry first posts work to the first thread's loop through the
// test library's seam (seam/ZarnSeam.cpp) that never gives the loop back, as AWT's start of NSApplication does
// on a Mac.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "ThreadStack.h"
#include "ZarnLaunch.h"

namespace {

std::atomic<int> entries{0};

extern "C" void keepTheLoop(void*) {
    std::fputs("driver: the first thread's loop is taken over\n", stderr);
    for (;;) {
        pause();
    }
}

using PostToFirstThread = bool (*)(void (*)(void*), void*);

}  // namespace

#ifdef ZARN_DRIVER_HIDDEN_MAIN
#define ZARN_DRIVER_MAIN_VISIBILITY
#else
#define ZARN_DRIVER_MAIN_VISIBILITY __attribute__((visibility("default")))
#endif

ZARN_DRIVER_MAIN_VISIBILITY int main(int argc, char** argv) {
    const int entry = ++entries;
    const bool trace = std::getenv("ZARN_DRIVER_TRACE") != nullptr;
    if (trace) {
        std::fprintf(stderr, "driver: entry %d\n", entry);
        if (entry == 2) {
            std::fprintf(stderr, "driver: stack %zu\n", zarntest::currentThreadStackSize());
        }
    }
    const char* library = std::getenv("ZARN_DRIVER_LIBRARY");
    if (library == nullptr) {
        std::fprintf(stderr, "driver: ZARN_DRIVER_LIBRARY is not set\n");
        return 2;
    }
    // Opened once per entry, as the launcher does; the loader hands back the same image.
    void* handle = dlopen(library, RTLD_LAZY);
    if (handle == nullptr) {
        std::fprintf(stderr, "driver: %s\n", dlerror());
        return 2;
    }
    const auto launch = reinterpret_cast<ZarnLaunchFunction*>(dlsym(handle, "ZARN_Launch"));
    if (launch == nullptr) {
        std::fprintf(stderr, "driver: no ZARN_Launch in %s\n", library);
        return 2;
    }
    if (entry == 2 && std::getenv("ZARN_DRIVER_TAKE_OVER_LOOP") != nullptr) {
        const auto post = reinterpret_cast<PostToFirstThread>(dlsym(handle, "ZarnSeam_PostToFirstThread"));
        if (post == nullptr || !post(keepTheLoop, nullptr)) {
            std::fprintf(stderr, "driver: cannot post to the first thread's loop of %s\n", library);
            return 2;
        }
    }
    const int result = launch(argc, argv, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
    if (trace) {
        std::fprintf(stderr, "driver: entry %d returns %d\n", entry, result);
    }
    dlclose(handle);
    return result;
}
