// Reading the launcher's argument vector the way `java` reads its command line: the launch plan it comes to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ActionOptions.h"
#include "ArgFiles.h"
#include "MacLauncherOptions.h"

namespace zarn {

enum class LaunchMode {
    MainClass,  ///< a class name: the first argument that is not an option
    Module,     ///< -m / --module: "module" or "module/class"
    Jar,        ///< -jar: the jar file
    /// A source-file program: the target is the compiler's launcher, "jdk.compiler/<class>", and the source
    /// file is the first program argument.
    Source,
};

/// An option for the JVM as the command line gave it.
struct VmOption {
    /// The option in the form the JVM accepts; for a class path option, its value as given.
    std::string text;
    /// A -cp / -classpath / --class-path value, which `jvmOptions` turns into java.class.path at this place.
    bool classPath = false;

    bool operator==(const VmOption& other) const { return text == other.text && classPath == other.classPath; }
};

/// What the process was asked to do, before the JVM exists.
struct LaunchPlan {
    /// Options for JNI_CreateJavaVM, in command-line order. The main module, the jar's class path and
    /// sun.java.command are added by `jvmOptions`.
    std::vector<VmOption> vmOptions;
    LaunchMode mode = LaunchMode::MainClass;
    /// The main class, "module[/class]" or jar path exactly as given.
    std::string target;
    std::vector<std::string> appArgs;
    /// The image of the last -splash: option.
    std::optional<std::string> splash;
    /// The last -Xss, -Xms and -Xmx values in bytes; 0 when none was given or it was 0 or unreadable.
    std::uint64_t threadStackSize = 0;
    std::uint64_t initialHeapSize = 0;
    std::uint64_t maxHeapSize = 0;
    LauncherActions actions;
    bool dryRun = false;
    bool enablePreview = false;
    /// The --source value; a source-file program without one takes the class path from "." as a main class does.
    std::optional<std::string> sourceVersion;
    /// Launcher options that have no meaning here and were left out (-client, -server).
    std::vector<std::string> ignored;
    /// The Mac's launcher options, where the system takes them (`CommandLineInput::macLauncherOptions`).
    MacLauncherOptions mac;
};

struct CommandLineInput {
    /// argv[1..]: options, then the main class / -m / -jar, then program arguments.
    std::vector<std::string> args;
    /// True when something exists at the path: a main class ending in ".java" names a source file then.
    std::function<bool(const std::string&)> exists;
    /// The value of JDK_JAVA_OPTIONS when the variable is set.
    std::optional<std::string> jdkJavaOptions;
    /// Reads an @file.
    ArgFileReader readFile;
    /// The runtime's feature release (0 when unknown), for the option and the message that changed between
    /// releases.
    int runtimeFeature = 0;
    /// True where the launcher itself takes -XstartOnFirstThread and -Xdock:name=/icon= (macOS); elsewhere they
    /// go to the JVM like any other -X option.
    bool macLauncherOptions = false;
};

struct ParsedCommandLine {
    /// Lines for standard error that `java` prints whatever follows (the JDK_JAVA_OPTIONS note, warnings).
    std::vector<std::string> notes;
    LaunchPlan plan;
    /// The message `java` prints for a command line it refuses; empty when the command line is fine.
    std::string error;
};

ParsedCommandLine parseCommandLine(const CommandLineInput& input);

/// Reads a size as -Xss takes it: digits with an optional k/K, m/M, g/G (or t/T) suffix. Nothing on bad input.
std::optional<std::uint64_t> parseMemorySize(const std::string& text);

/// "module" and "class" of a -m value; the class is empty when none is given.
std::pair<std::string, std::string> splitModuleTarget(const std::string& target);

/// The compiler's launcher that runs source-file programs on a runtime of this feature release, as "module/class".
std::string sourceLauncher(int runtimeFeature);

}  // namespace zarn
