// One launch of a Java application on the calling thread, from the launcher's argument vector.
#pragma once

#include <cstdint>

namespace zarn {

/// How one launch ended. `java` prints the runtime's message and exits 1 in both failures; the caller tells
/// them apart because the launcher adds its own line for a failed launch only.
enum class LaunchOutcome {
    /// The main method returned normally, --dry-run found it, or a launcher action (-version, --list-modules, ...)
    /// ended the launch as asked.
    Succeeded,
    /// Nothing of the application ran: bad command line, no runtime or JVM, an option the JVM refused, the
    /// main class or method not found. The reason has been printed.
    LaunchFailed,
    /// The application's own code ended with an uncaught exception (main, the main class's initialiser or
    /// an instance main's constructor); the thread's uncaught-exception handler has reported it.
    ApplicationFailed,
};

/// Reads the argument vector (argv[0] is the executable, then `java`-style arguments), finds the runtime this
/// library belongs to, creates the JVM on the calling thread, runs the application and destroys the JVM.
LaunchOutcome launchJava(int argc, char** argv);

/// What the first entry must know before it starts Java's main thread, read from the argument vector
/// (JDK_JAVA_OPTIONS and @files included).
struct FirstCallOptions {
    /// The -Xss value in bytes; 0 when none.
    std::uint64_t threadStackSize = 0;
    /// -XstartOnFirstThread, where the system takes it: Java's main runs on the calling thread.
    bool startOnFirstThread = false;
};

/// Reads the `FirstCallOptions`. Prints nothing, whatever the vector holds.
FirstCallOptions firstCallOptions(int argc, char** argv);

}  // namespace zarn
