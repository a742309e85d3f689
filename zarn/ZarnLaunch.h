// The entry point of the runtime launcher library libzarn.dylib, and its type: the one declaration
// that the library, the launcher, the test stand-ins and the start-up benchmarks all include.
// Plain C, so that the benchmarks' C programs can use it too.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// The entry's type. A caller passes `argc` and `argv`, then all-zero values for `jargc` to `appclassv`,
/// empty texts for `fullversion` and `dotversion`, the text "java" for `pname` and `lname`, and all-zero
/// values for `javaargs` to `ergo`.
typedef int ZarnLaunchFunction(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                               const char** appclassv, const char* fullversion, const char* dotversion,
                               const char* pname, const char* lname, int javaargs, int cpwildcard, int javaw, int ergo);

/// Starts a JVM from a `java`-style argument vector and runs the application in it.
///
/// `argv[0]` is the calling executable's path; then come JVM options, then the main class, `-m module[/class]`
/// or `-jar file`, then the program arguments. Only `argc` and `argv` are read; the other twelve parameters
/// exist for the caller's calling convention and are ignored.
///
/// The first call in a process starts a new thread, Java's main thread (its stack the -Xss value when given,
/// else the runtime's default: 1 MiB on x86-64, 2 MiB on Apple silicon), which calls the executable's exported
/// `main` with `argc` and `argv`. That `main` is expected to call this function again; the nested call creates the JVM
/// on its own thread, runs the application and destroys the JVM, which waits for the application's non-daemon threads.
/// When the executable exports no `main`, the new thread runs the launch itself.
///
/// Meanwhile the calling thread, which must be the process's first, runs an event loop: on macOS the main
/// CoreFoundation run loop, where AWT and the splash screen start their work and where AWT runs Cocoa's
/// NSApplication. When Java's main thread has ended the launch it stops the loop, and the first call returns as
/// below. When the loop does not give the first thread back within a second (NSApplication's run never
/// returns), Java's main thread ends the process itself with the status the first call would have returned,
/// by exit(3); the first call then never returns.
///
/// On macOS, -XstartOnFirstThread makes the first call run `main` (or the launch) on the calling thread, with no
/// loop and no new thread (so -Xss does not apply to it), and sets JAVA_STARTED_ON_FIRST_THREAD_<pid>=1;
/// -Xdock:name=NAME and -Xdock:icon=PATH set APP_NAME_<pid> and APP_ICON_<pid>. These variables are set before
/// the splash screen and the JVM start, and the options are not passed to the JVM. Elsewhere these options go
/// to the JVM, which refuses them as it does under `java`.
///
/// Launcher actions are `java`'s: -version, -help, -X, --list-modules, -XshowSettings and the like print what
/// `java` prints, on the same stream, through the runtime's own methods.
///
/// Result: the nested call returns 0. The first call returns the result of the executable's `main` when the
/// main method returned normally, an action such as -version ended the launch (or `main` never launched), and 1
/// when the launch failed (bad option, no runtime, class or method not found); an uncaught exception from the
/// application ends the process with 1 after the JVM is destroyed, as `java` does. `System.exit(n)` on any
/// thread ends the process with n, as do the runtime's own refusals in a launcher action (an unknown module to
/// describe).
/// Debug lines go to standard error when the environment variable CORVANE_DEBUG is exactly "true"; they tell
/// which thread ran Java's main and which thread ended the process.
__attribute__((visibility("default"))) ZarnLaunchFunction ZARN_Launch;

#ifdef __cplusplus
}
#endif
