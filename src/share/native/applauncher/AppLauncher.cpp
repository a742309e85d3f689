/*
 * Builds a ready Jvm from the directories the platform start-up sets through the chained setters,
 * which must all be called before createJvmLauncher reads them. createJvmLauncher first reads the
 * application directory's own configuration file to decide whether the launch is locked, then
 * picks and loads the configuration file, expands its path macros and replaces its arguments with
 * the command line. It then adds the application directory to the library path variable, finds the
 * JVM library and adds the JVM arguments in a fixed order: executable path, locked options, then
 * the configuration's own.
 */
#include "AppLauncher.h"

#include <map>
#include <optional>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

// These are the macro names expandMacros replaces in every configuration value; macros are applied
// in ascending byte order of the names.
constexpr char kAppDirMacro[] = "$APPDIR";
constexpr char kBinDirMacro[] = "$BINDIR";
constexpr char kRootDirMacro[] = "$ROOTDIR";
constexpr char kCfgFileSuffix[] = ".cfg";

// Each of them hands the JVM options or code from outside the bundle: the runtime's library reads the
// first, the JVM the next two, and the runtime's library takes the class path from the last whenever the
// configuration gives none (a modular application), which would let classes and service providers in.
constexpr const char* kOutsideVariables[] = {"JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"};

// Any process of the same user could otherwise load code into the running application, with the
// privacy grants the system has given the application.
constexpr const char* kLockedJvmOptions[] = {"-XX:+DisableAttachMechanism", "-XX:-EnableDynamicAgentLoading"};

// Only std::runtime_error is turned into an empty result; any other exception from CfgFile::load
// propagates.
std::optional<CfgFile> loadIfReadable(const std::string& path) {
    try {
        return CfgFile::load(path);
    } catch (const std::runtime_error&) {
        // Whether it matters is decided by whoever needs the file; that reports it.
        return std::nullopt;
    }
}

// asString takes the last value, so a later "app.lock-options=false" line overrides an earlier
// "true". The comparison is exact: "True" or "true " does not lock.
bool isLockOptionsSet(const CfgFile& cfg) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    const auto lock = appOptions.find(PropertyName::lockOptions);
    return lock != appOptions.end() && CfgFile::asString(*lock) == "true";
}

}  // namespace

AppLauncher::AppLauncher()
    : commandArgs(SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME)),
      executablePath(SysInfo::getProcessModulePath()) {}

AppLauncher& AppLauncher::setDefaultRuntimeDir(const std::string& v) {
    defaultRuntimeDir = v;
    return *this;
}

AppLauncher& AppLauncher::setAppDir(const std::string& v) {
    appDir = v;
    return *this;
}

AppLauncher& AppLauncher::setLibEnvVariableName(const std::string& v) {
    libEnvVariableName = v;
    return *this;
}

AppLauncher& AppLauncher::setRootDir(const std::string& v) {
    rootDir = v;
    return *this;
}

AppLauncher& AppLauncher::addJvmLibCandidate(const std::string& v) {
    jvmLibCandidates.push_back(v);
    return *this;
}

AppLauncher& AppLauncher::addCfgFileSearchDir(const std::string& v) {
    cfgFileSearchDirs.push_back(v);
    return *this;
}

// The executable's basename after FileUtils::stripExeSuffix, plus ".cfg"; both the search and the
// lock check use this same name.
std::string AppLauncher::cfgFileName() const {
    return FileUtils::stripExeSuffix(FileUtils::basename(executablePath)) + kCfgFileSuffix;
}

// Search directories are tried in the order they were added and the first existing file wins. The
// fallback path is returned without checking it, so a missing file is reported later by
// CfgFile::load.
std::string AppLauncher::getCfgFilePath() const {
    const std::string name = cfgFileName();
    for (const std::string& dir : cfgFileSearchDirs) {
        std::string candidate = FileUtils::combinePath(dir, name);
        CV_TRACE("getCfgFilePath", 170, "Check [" << candidate << "] file exit");
        if (FileUtils::isFileExists(candidate)) {
            return candidate;
        }
    }
    return FileUtils::combinePath(appDir, name);
}

// KEEP_EMPTY keeps empty entries, so an unset or empty variable yields one empty piece, which
// matches only an empty appDir. A trailing slash on either side makes the entries differ.
bool AppLauncher::libEnvVariableContainsAppDir() const {
    const std::string value = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
    std::vector<std::string> pieces;
    tstrings::split(pieces, value, std::string(1, FileUtils::pathSeparator), tstrings::KEEP_EMPTY);
    for (const std::string& piece : pieces) {
        if (piece == appDir) {
            return true;
        }
    }
    return false;
}

namespace {

// app.runtime uses its last value and falls back to defaultRuntimeDir. Candidates are tried in
// order, and this throws when none exists, including when no candidate was added.
std::string findJvmLib(const CfgFile& cfg, const std::string& defaultRuntimeDir,
                       const std::vector<std::string>& jvmLibCandidates) {
    std::string runtimeDir;
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    const CfgFile::Properties::const_iterator runtime = appOptions.find(PropertyName::runtime);
    if (runtime != appOptions.end()) {
        runtimeDir = CfgFile::asString(*runtime);
    } else {
        runtimeDir = defaultRuntimeDir;
        CV_TRACE("findJvmLib", 76,
                 "Property \"" << PropertyName::runtime.name() << "\" not found in \""
                               << SectionName::Application.name() << "\" section of launcher config file."
                               << " Using Java runtime from \"" << runtimeDir << "\" directory");
    }

    for (const std::string& candidate : jvmLibCandidates) {
        std::string path = FileUtils::combinePath(runtimeDir, candidate);
        if (FileUtils::isFileExists(path)) {
            return path;
        }
    }
    throw makeException(tstrings::any() << "Failed to find JVM in \"" << runtimeDir << "\" directory.",
                        CV_SOURCE_POS("findJvmLib", 87));
}

}  // namespace

std::unique_ptr<Jvm> AppLauncher::createJvmLauncher() const {
    // Only the application's own file may seal the launch: a per-user copy is what it seals against.
    const std::string ownCfgFilePath = FileUtils::combinePath(appDir, cfgFileName());
    // Loaded once and reused when building cfgFile below. An unreadable own file means the launch
    // is not locked and the search directories are used.
    std::optional<CfgFile> ownCfgFile = loadIfReadable(ownCfgFilePath);
    const bool locked = ownCfgFile && isLockOptionsSet(*ownCfgFile);
    if (locked) {
        // Shadowing files are only traced, never read.
        for (const std::string& dir : cfgFileSearchDirs) {
            const std::string ignored = FileUtils::combinePath(dir, cfgFileName());
            if (FileUtils::isFileExists(ignored)) {
                CV_TRACE("createJvmLauncher", 112, "Options locked: launcher config file [" << ignored << "] ignored");
            }
        }
    }
    const std::string cfgFilePath = locked ? ownCfgFilePath : getCfgFilePath();
    CV_TRACE("createJvmLauncher", 116, "Launcher config file path: \"" << cfgFilePath << "\"");

    const std::map<std::string, std::string> macros = {
        {kAppDirMacro, appDir},
        {kBinDirMacro, FileUtils::dirname(executablePath)},
        {kRootDirMacro, rootDir},
    };
    // When the own file is the chosen path but could not be read, CfgFile::load is called again
    // and throws its open or parse error here.
    CfgFile cfgFile =
        (cfgFilePath == ownCfgFilePath && ownCfgFile ? *ownCfgFile : CfgFile::load(cfgFilePath)).expandMacros(macros);

    // Command-line arguments replace the whole configured list; with none, the configuration's
    // arguments stay.
    if (!commandArgs.empty()) {
        cfgFile.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, commandArgs);
    }

    std::unique_ptr<Jvm> jvm = std::make_unique<Jvm>();

    if (!libEnvVariableContainsAppDir()) {
        // The application directory is appended after the current value. With the variable unset
        // and ':' as separator, the result is ":" followed by appDir.
        jvm->addEnvVariable(libEnvVariableName, SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "") +
                                                    FileUtils::pathSeparator + appDir);
    }

    // findJvmLib gets the expanded configuration, so macros such as $APPDIR in app.runtime are
    // already resolved.
    jvm->setPath(findJvmLib(cfgFile, defaultRuntimeDir, jvmLibCandidates));
    jvm->addArgument(executablePath);
    // Removals are only recorded here; Jvm::launch unsets them just before starting, and the
    // locked options land ahead of every configured option.
    if (locked) {
        for (const char* name : kOutsideVariables) {
            jvm->addRemovedEnvVariable(name);
            if (SysInfo::isEnvVariableSet(name)) {
                CV_TRACE("createJvmLauncher", 134, "Options locked: environment variable " << name << " ignored");
            }
        }
        for (const char* option : kLockedJvmOptions) {
            jvm->addArgument(option);
            CV_TRACE("createJvmLauncher", 138, "Options locked: JVM option " << option);
        }
    }
    // Configured options, the main class or jar, and the program arguments come after everything
    // added above.
    jvm->initFromConfigFile(cfgFile);
    return jvm;
}

void AppLauncher::launch() const {
    createJvmLauncher()->launch();
}
