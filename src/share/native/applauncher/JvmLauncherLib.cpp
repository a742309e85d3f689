// The functions that the launcher executable exports for the runtime's launcher library. They
// are plain C functions: every failure becomes a result value, nothing is thrown through them.
#include "JvmLauncherLib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JvmLauncher.h"
#include "ZarnLaunch.h"

namespace {

// The pointer arrays of a block lie packed and are mostly misaligned: read entries byte-wise.
const char* entryAt(char* const* array, int i) {
    const char* value = nullptr;
    std::memcpy(&value, reinterpret_cast<const char*>(array) + static_cast<std::size_t>(i) * sizeof(char*),
                sizeof(value));
    return value;
}

}  // namespace

extern "C" {

const JvmLauncherAPI* jvmLauncherGetAPI(void) {
    return &api;
}

JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmLauncherAPI* apiTable, JvmlLauncherHandle handle,
                                                    int* outSize) {
    if (!handle) {
        return nullptr;
    }

    JvmlLauncherData* result = nullptr;
    const int size = apiTable->getJvmlLauncherDataSize(handle);
    if (size > 0) {
        void* const buffer = std::malloc(static_cast<std::size_t>(size));
        if (!buffer) {
            jvmLauncherLog("%s", std::strerror(errno));
        } else {
            result = apiTable->initJvmlLauncherData(handle, buffer, size);
            if (!result) {
                std::free(buffer);
            } else if (outSize) {
                *outSize = size;
            }
        }
    }

    // The handle is consumed whatever happened above.
    apiTable->closeHandle(handle);
    return result;
}

int jvmLauncherStartJvm(const JvmlLauncherData* block, void* launchEntry) {
    jvmLauncherLog("zarn lib: [%s]", block->libPath);
    for (int i = 0; i < block->argCount; ++i) {
        jvmLauncherLog("zarn arg[%d]: [%s]", i, entryAt(block->args, i));
    }
    for (int i = 0; i < block->envVariableCount; ++i) {
        jvmLauncherLog("env var[%d]: %s=[%s]", i, entryAt(block->envVariableNames, i),
                       entryAt(block->envVariableValues, i));
    }
    // The runtime reads them from this process's environment; one that cannot be set must not
    // stop the launch.
    for (int i = 0; i < block->envVariableCount; ++i) {
        if (::setenv(entryAt(block->envVariableNames, i), entryAt(block->envVariableValues, i), 1) != 0) {
            jvmLauncherLog("setenv(%d) failed", i);
        }
    }

    // An object pointer cannot be converted to a function pointer portably; its bytes can.
    ZarnLaunchFunction* entry = nullptr;
    static_assert(sizeof(entry) == sizeof(launchEntry), "function and object pointers differ in size");
    std::memcpy(&entry, &launchEntry, sizeof(entry));
    return entry(block->argCount, block->args, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
}

void jvmLauncherLog(const char* format, ...) {
    // Read at every call: the variable belongs to the process, not to this library.
    const char* const debug = std::getenv("CORVANE_DEBUG");
    if (!debug || std::strcmp(debug, "true") != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // extern "C"
