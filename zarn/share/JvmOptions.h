// The option list for JNI_CreateJavaVM, made from what the command line asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace zarn {

/// The complete option list for JNI_CreateJavaVM, placed as `java` places them so that the same options win:
/// - without class path options and without -jar, the class path from CLASSPATH (`classPathVariable`), else "."
///   for a main class and "" for a module or a --source program, comes first, so that a -Djava.class.path= of the
///   user's wins;
/// - class path options stay where they were, with `expandClassPath` applied to their values; -jar drops them
///   and puts the jar last instead;
/// - then jdk.module.main (and jdk.module.main.class when -m names a class), sun.java.command (the target and
///   the program arguments joined by spaces) and sun.java.launcher;
/// - a source-file program also gets --add-modules=ALL-DEFAULT after the command line's options, so that the
///   program sees every module a class-path application would.
std::vector<std::string> jvmOptions(const LaunchPlan& plan, const std::optional<std::string>& classPathVariable,
                                    const std::function<std::string(const std::string&)>& expandClassPath);

}  // namespace zarn
