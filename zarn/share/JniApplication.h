// Running the application inside a freshly created JVM, with the messages `java` prints.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Launch.h"

namespace zarn {

struct ApplicationLaunch {
    LaunchMode mode = LaunchMode::MainClass;
    /// The main class as given, the -m value, or the -jar file.
    std::string target;
    std::vector<std::string> appArgs;
    /// Add-Opens / Add-Exports entries of a jar's manifest, "module/package".
    std::vector<std::string> addOpens;
    std::vector<std::string> addExports;
    /// The runtime's feature release (0 when unknown): it decides which main methods qualify.
    int runtimeFeature = 0;
    bool dryRun = false;
    bool enablePreview = false;
};

/// Loads the main class through the system class loader (or from the boot layer's module), finds its main
/// method as `java` of `launch.runtimeFeature` does, and runs it on the calling thread, which must be the thread that
/// created the JVM. An exception that escapes the application's code goes to the thread's uncaught-exception
/// handler (ApplicationFailed); one met while finding main is a failed launch. No Java exception is pending
/// afterwards.
LaunchOutcome runApplication(JNIEnv* env, const ApplicationLaunch& launch);

}  // namespace zarn
