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

/// The -Xss value the argument vector asks for (JDK_JAVA_OPTIONS and @files included), in bytes; 0 when none.
/// Prints nothing, whatever the vector holds.
std::uint64_t requestedThreadStackSize(int argc, char** argv);

}  // namespace zarn
