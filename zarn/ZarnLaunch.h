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
/// The first call in a process starts a new thread (its stack the -Xss value when given, else 1 MiB) which
/// calls the executable's exported `main` with `argc` and `argv`, and returns that call's result. That `main`
/// is expected to call this function again; the nested call creates the JVM on its own thread, runs the
/// application and destroys the JVM, which waits for the application's non-daemon threads. When the
/// executable exports no `main`, the new thread runs the launch itself.
///
/// Launcher actions are `java`'s: -version, -help, -X, --list-modules, -XshowSettings and the like print what
/// `java` prints, on the same stream, through the runtime's own methods.
///
/// Result of a launch: 0 when the main method returned normally or an action such as -version ended the launch,
/// 1 when the launch failed (bad option, no runtime, class or method not found, uncaught exception).
/// `System.exit(n)` ends the process with n, as do the runtime's own refusals (an unknown module to describe).
/// Debug lines go to standard error when the environment variable CORVANE_DEBUG is exactly "true".
__attribute__((visibility("default"))) ZarnLaunchFunction ZARN_Launch;

#ifdef __cplusplus
}
#endif
