// The few facts about the host system that the runtime launcher library needs.
//
// Contract of every implementation (unix/ for what POSIX systems share, linux/ and macosx/ for the rest):
// - No function throws; failures are reported through the documented empty or null results and the `error`
//   text, which holds the system's own message.
// - Nothing here installs signal handlers, changes the process environment or keeps hidden state.
// - Library handles returned by `openLibrary` are never closed: a JVM, once loaded, stays for the life of the
//   process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zarn::platform {

/// The path of the file this library was loaded from, exactly as the dynamic loader reports it (it may be
/// relative or go through symbolic links); empty when the loader cannot tell.
std::string loadedLibraryPath();

/// The canonical absolute form of `path` with every link resolved; empty when the file cannot be reached.
std::string realPath(const std::string& path);

/// The JVM library's path relative to the runtime home, e.g. "lib/server/libjvm.so".
const char* jvmLibraryRelativePath();

/// The runtime's splash screen library relative to the runtime home, e.g. "lib/libsplashscreen.so"; a runtime
/// linked without the java.desktop module has none.
const char* splashLibraryRelativePath();

/// True when a splash screen could be shown at all: there is a display to show it on.
bool displayAvailable();

/// Opens the library at `path` with its symbols global and bound now. Returns null and sets `error` on failure.
void* openLibrary(const std::string& path, std::string& error);

/// Looks up `name` in a handle returned by `openLibrary`; null when absent.
void* findSymbol(void* library, const char* name);

/// The size HotSpot gives a Java thread's stack when no -Xss is given, on this system and processor:
/// 1 MiB on x86-64, 2 MiB on 64-bit ARM (Apple silicon among them).
std::size_t defaultJavaThreadStackSize();

using MainFunction = int (*)(int, char**);

/// The executable's exported `main`, or null when the executable exports none.
MainFunction executableMain();

/// Runs `body` on a new thread whose stack is at least `stackSize` bytes (rounded up to what the system
/// accepts), meanwhile runs `meanwhile` on the calling thread, then waits for the new thread. Returns true and
/// stores the body's result in `result`; returns false and sets `error` when the thread cannot be started, in
/// which case neither function runs.
bool runOnNewThread(std::size_t stackSize, const std::function<int()>& body, const std::function<void()>& meanwhile,
                    int& result, std::string& error);

}  // namespace zarn::platform
