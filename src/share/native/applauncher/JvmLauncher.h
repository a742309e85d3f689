// The launch parameters of the Java virtual machine and the start of the JVM from them.
#pragma once

#include <string>

#include "JvmLauncherLib.h"
#include "tstrings.h"

class CfgFile;

/// The launcher library to load, the JVM argument vector (program path first) and the
/// environment variables to set before the JVM starts. Filled once, then only read: `launch`
/// may run on two threads at a time.
class Jvm {
public:
    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    Jvm& setPath(const std::string& path);
    Jvm& addArgument(const std::string& arg);
    Jvm& addEnvVariable(const std::string& name, const std::string& value);
    /// Records a variable to remove from this process's environment before the JVM is created.
    Jvm& addRemovedEnvVariable(const std::string& name);

    /// Appends, in this order: the module path pairs, the class path, the splash screen (only
    /// when the file exists, a Warning record otherwise), the java options, the application path
    /// property, the main module, class or jar, and the program arguments. When the
    /// configuration names more than one of main module, main class and main jar, only the
    /// first of them in that order is used and one Warning record names the others.
    Jvm& initFromConfigFile(const CfgFile& cfg);

    /// True when an argument begins with "-splash:" (case-sensitive).
    bool isWithSplash() const;

    /// Sets every recorded variable in this process; throws CvError when one cannot be set.
    void setEnvVariables() const;

    /// Removes the recorded variables from the environment, loads the launcher library and calls
    /// its entry with the argument vector. Returns when the entry returned 0; throws CvError when
    /// it returned anything else, the library is unusable or a variable cannot be removed.
    void launch() const;

    /// A new handle holding a copy of the launch parameters, for `api`; the caller owns it.
    JvmlLauncherHandle exportLauncher() const;

    const std::string& getPath() const { return jvmPath; }
    const tstring_array& getArguments() const { return args; }
    const tstring_array& getEnvVariableNames() const { return envVariableNames; }
    const tstring_array& getEnvVariableValues() const { return envVariableValues; }
    const tstring_array& getRemovedEnvVariables() const { return removedEnvVariables; }

private:
    std::string jvmPath;
    tstring_array args;
    tstring_array envVariableNames;
    tstring_array envVariableValues;
    tstring_array removedEnvVariables;
};

/// The launcher's table of the functions that size, fill and close a handle made by
/// Jvm::exportLauncher; jvmLauncherGetAPI hands out its address.
extern const JvmLauncherAPI api;
