// Finding the application's main class as `java` does: on the class path through the system class loader,
// or in a module of the boot layer; and opening a -jar application's packages as its manifest asks.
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
MainClass loadMainClass(Java& java, const NativeText& text, LaunchMode mode, const std::string& target);

/// Add-Opens and Add-Exports of a -jar application's manifest ("module/package" each), opened or exported
/// to every unnamed module. Like `java -jar`, entries naming a module or package that the boot layer does
/// not have are passed over in silence. No exception is pending afterwards.
void openPackagesToAllUnnamed(Java& java, const NativeText& text, const std::vector<std::string>& addOpens,
                              const std::vector<std::string>& addExports);

}  // namespace zarn
