// What `java` does itself with the JVM it created: settings, versions, help texts and module listings. They
// are printed by the runtime's own methods, so that the words, streams and exit statuses are the runtime's.
#pragma once

#include <jni.h>

#include <vector>

#include "CommandLine.h"
#include "JvmConfig.h"

namespace zarn {

/// Where the launcher actions left the launch.
enum class ActionsOutcome {
    Continue,  ///< the application is to run
    Done,      ///< an action ended the launch as it should: the process ends with status 0
    Failed,    ///< the runtime could not do what was asked; the reason has been printed
};

/// Performs `plan.actions` in the order `java` does: the settings, the module listing or description, the
/// version, the module check, the help texts. An action that finds fault (a module that is not there, a bad
/// -XshowSettings choice on 25) ends the process itself with the runtime's message and status, as under
/// `java`. `vmChoices` are the VMs the help offers. No Java exception is pending afterwards.
ActionsOutcome performLauncherActions(JNIEnv* env, const LaunchPlan& plan, const std::vector<VmChoice>& vmChoices);

/// Prints what -fullversion (standard error) or --full-version (standard output) prints, read from a JVM that
/// was created for nothing else. False when the runtime does not say (message printed).
bool printFullVersion(JNIEnv* env, bool toStdout);

}  // namespace zarn
