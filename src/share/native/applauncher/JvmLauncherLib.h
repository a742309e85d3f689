/* The hand-over of the launch data between the launcher and the runtime's launcher library: the
 * flat launch data block, the table of functions that fills it, and the four functions that the
 * launcher executable exports under their bare names. Plain C, so that any library can use it:
 * no exception passes through these functions. */
#pragma once

#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#endif

#define JVM_LAUNCHER_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/** One contiguous block, made by jvmLauncherCreateJvmlLauncherData and released with free().
 * The header is followed by a variable area in which the pieces lie packed one after the other:
 * the library path, the argument pointer array (argCount + 1 entries, the last one null), the
 * argument texts, the name pointer array, the name texts, the value pointer array, the value
 * texts. The environment arrays have no terminating entry. Every pointer is an absolute address
 * inside the block, so a block must not be moved; and since the pieces are packed, the pointer
 * arrays are usually not aligned to 8 bytes: read their entries with memcpy. */
typedef struct {
    char* libPath;
    int argCount;
    int envVariableCount;
    char** args;
    char** envVariableNames;
    char** envVariableValues;
} JvmlLauncherData;

/** An opaque launch description made by Jvm::exportLauncher; whoever holds it owns it. */
typedef void* JvmlLauncherHandle;

typedef void (*JvmlLauncherAPI_CloseHandleFunc)(JvmlLauncherHandle);
/** Number of bytes the block needs, or -1 on failure. */
typedef int (*JvmlLauncherAPI_GetJvmlLauncherDataSizeFunc)(JvmlLauncherHandle);
/** Fills the block into the buffer and returns it; null when the buffer is too small (then it
 * writes nothing) or on failure. */
typedef JvmlLauncherData* (*JvmlLauncherAPI_InitJvmlLauncherDataFunc)(JvmlLauncherHandle, void* buffer, int bufferSize);

typedef struct {
    JvmlLauncherAPI_CloseHandleFunc closeHandle;
    JvmlLauncherAPI_GetJvmlLauncherDataSizeFunc getJvmlLauncherDataSize;
    JvmlLauncherAPI_InitJvmlLauncherDataFunc initJvmlLauncherData;
} JvmLauncherAPI;

/** The launcher's own table. */
JVM_LAUNCHER_EXPORT const JvmLauncherAPI* jvmLauncherGetAPI(void);

/** Makes a block from `handle` through `api`. The handle is consumed: it is closed whenever it is
 * not null. Returns null for a null handle (without touching `api`) or when the block cannot be
 * made; otherwise the caller frees the block, and its size is stored through `outSize` unless
 * that is null. */
JVM_LAUNCHER_EXPORT JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmLauncherAPI* api,
                                                                        JvmlLauncherHandle handle, int* outSize);

/** Writes the block to the debug output, sets its environment variables in this process and calls
 * `launchEntry` (a ZarnLaunchFunction) with its argument vector; returns what the entry returns. */
JVM_LAUNCHER_EXPORT int jvmLauncherStartJvm(const JvmlLauncherData* block, void* launchEntry);

/** printf-style; writes one line to standard error when CORVANE_DEBUG is exactly "true". */
JVM_LAUNCHER_EXPORT void jvmLauncherLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

static_assert(sizeof(JvmlLauncherData) == 40, "the block header is 40 bytes");
static_assert(offsetof(JvmlLauncherData, libPath) == 0 && offsetof(JvmlLauncherData, argCount) == 8 &&
                  offsetof(JvmlLauncherData, envVariableCount) == 12 && offsetof(JvmlLauncherData, args) == 16 &&
                  offsetof(JvmlLauncherData, envVariableNames) == 24 &&
                  offsetof(JvmlLauncherData, envVariableValues) == 32,
              "header offsets of the block");
#endif
