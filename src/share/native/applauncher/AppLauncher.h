// Turns where an installed application keeps its pieces into a ready Jvm: finds and reads the
// configuration file, expands its path macros, picks the runtime and its launcher library.
// Knows nothing of bundles; the platform's start-up fills in the directories.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Jvm;

class AppLauncher {
public:
    /// Reads the executable's path and the command-line arguments; throws what
    /// SysInfo::getProcessModulePath throws.
    AppLauncher();

    AppLauncher& setDefaultRuntimeDir(const std::string& v);
    AppLauncher& setAppDir(const std::string& v);
    AppLauncher& setLibEnvVariableName(const std::string& v);
    AppLauncher& setRootDir(const std::string& v);
    /// Appends a library path relative to the runtime directory; tried in the order added.
    AppLauncher& addJvmLibCandidate(const std::string& v);
    /// Appends a directory searched for the configuration file before the application directory.
    AppLauncher& addCfgFileSearchDir(const std::string& v);

    /// The first search directory holding "<executable name>.cfg", else that name in the
    /// application directory (which need not exist).
    std::string getCfgFilePath() const;

    /// Whether the library search path variable already lists the application directory as
    /// one of its entries, byte for byte.
    bool libEnvVariableContainsAppDir() const;

    /// Reads the configuration anew and builds a Jvm from it. Throws CvError.
    /// When the application directory's own configuration file sets "app.lock-options" to "true"
    /// in [Application], only that file is read (the search directories are skipped), the JVM
    /// option variables and CLASSPATH are removed from the environment before the JVM starts, and the attach
    /// mechanism and dynamic agent loading are switched off; a Trace record names each.
    std::unique_ptr<Jvm> createJvmLauncher() const;

    /// createJvmLauncher, then Jvm::launch.
    void launch() const;

private:
    /// "<executable name>.cfg".
    std::string cfgFileName() const;

    std::vector<std::string> commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::vector<std::string> jvmLibCandidates;
    std::vector<std::string> cfgFileSearchDirs;
};
