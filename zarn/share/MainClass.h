// Finding the application's main class as `java` does: on the class path through the system class loader,
// or in a module of the boot layer; and what `java -jar` does in the JVM before that: read the manifest once
// more, open the packages the manifest asks for, or leave a jar with an agent to the runtime's launcher helper.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Jni.h"

namespace zarn {

/// A loaded main class and its name as the launch's messages print it.
struct MainClass {
    /// Null when the class was not found: `java`'s message has been printed, or an exception is pending.
    jclass cls = nullptr;
    jstring name = nullptr;
};

/// Loads the main class without initialising it: `target` ("a.B" or "a/B") through the system class
/// loader, or for `LaunchMode::Module` the class that "module[/class]" names in the boot layer. Like `java`,
/// a module launch without a class takes the module's main class and records it in jdk.module.main.class.
/// For `LaunchMode::Source` the runtime's launcher helper loads the compiler's launcher that `target` names, and
/// a failure is reported as `java` reports it: its "A JNI error" line, the exception left pending.
MainClass loadMainClass(Java& java, const NativeText& text, LaunchMode mode, const std::string& target);

/// Loads the main class as `java` does, through the runtime's launcher helper: the jar's manifest read, its agent
/// started and its packages opened there for `LaunchMode::Jar`, the main method checked. Where the helper gives up
/// it prints `java`'s message (and with -Xdiag its stack trace) and ends the process with status 1; a failure it
/// throws is reported as `java` reports it, with its "A JNI error" line and the exception left pending.
MainClass loadMainClassAsJava(Java& java, const NativeText& text, LaunchMode mode, const std::string& target);

/// Whether the launch runs with -Xdiag (the property that the runtime's launcher helper reads for it is set).
/// Never leaves an exception pending.
bool launchDiagnosticsRequested(Java& java);

/// Loads the class that `name` ("a.B" or "a/B") names through the system class loader, without initialising it.
MainClass loadMainClass(Java& java, const NativeText& text, jstring name);

/// What the JVM's reading of a -jar application's manifest decided.
struct JarStart {
    /// The manifest's Main-Class, trimmed; null when `java` would stop there (its message printed, or an
    /// exception pending) or when the launcher helper is to take over.
    jstring mainClass = nullptr;
    /// The manifest names a Launcher-Agent-Class: the jar is launched by loadMainClassAsJava, which starts the
    /// agent where `java` starts it, so that its failure prints `java`'s frames and ends the process as `java` does.
    bool launcherAgent = false;
};

/// What `java -jar` does with the jar at `jarPath` once the JVM runs: reads its manifest again through
/// java.util.jar, whose rules are stricter than the first reading's (and whose warnings are java's own); unless
/// the manifest names a Launcher-Agent-Class, on runtimes of feature release 22 and later refuses an
/// Enable-Native-Access other than ALL-UNNAMED.
JarStart startJarApplication(Java& java, const NativeText& text, const std::string& jarPath, int runtimeFeature);

/// Add-Opens and Add-Exports of a -jar application's manifest ("module/package" each), opened or exported
/// to every unnamed module. Like `java -jar`, entries naming a module or package that the boot layer does
/// not have are passed over in silence. No exception is pending afterwards.
void openPackagesToAllUnnamed(Java& java, const NativeText& text, const std::vector<std::string>& addOpens,
                              const std::vector<std::string>& addExports);

}  // namespace zarn
