// One launch of a Java application on the calling thread, from the launcher's argument vector.
#pragma once

#include <cstdint>

namespace zarn {

/// Reads the argument vector (argv[0] is the executable, then `java`-style arguments), finds the runtime this
/// library belongs to, creates the JVM on the calling thread, runs the application and destroys the JVM.
/// Returns 0 or 1 as ZARN_Launch does.
int launchJava(int argc, char** argv);

/// The -Xss value the argument vector asks for (JDK_JAVA_OPTIONS and @files included), in bytes; 0 when none.
/// Prints nothing, whatever the vector holds.
std::uint64_t requestedThreadStackSize(int argc, char** argv);

}  // namespace zarn
