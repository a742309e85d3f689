#include "JvmLauncher.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "CfgFile.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "FailureNotice.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

// Walks the layout of a launch data block. Without a block it only counts the bytes (the sizing
// pass); with one it also writes each piece where it counts it (the filling pass), so that both
// passes see exactly the same layout.
class BlockCursor {
public:
    explicit BlockCursor(JvmlLauncherData* block)
        : base(reinterpret_cast<char*>(block)), offset(sizeof(JvmlLauncherData)) {}

    std::uint64_t size() const { return offset; }

    /// Takes `text` and its NUL; returns where it was copied (null in the sizing pass).
    char* putText(const std::string& text) {
        char* const at = here();
        advance(text.size() + 1);
        if (at) {
            std::memcpy(at, text.c_str(), text.size() + 1);
        }
        return at;
    }

    /// Takes room for `entries` pointers; returns where they start (null in the sizing pass).
    char** putArray(std::size_t entries) {
        char* const at = here();
        advance(entries * sizeof(char*));
        return reinterpret_cast<char**>(at);
    }

    /// The arrays lie packed, mostly at addresses that are not multiples of 8, so entries are
    /// written byte-wise rather than through a misaligned pointer.
    static void setEntry(char** array, std::size_t i, char* value) {
        std::memcpy(reinterpret_cast<char*>(array) + i * sizeof(char*), &value, sizeof(value));
    }

    /// Takes the pointer array and then the texts of `texts`, filling the entries when filling.
    char** putTexts(const tstring_array& texts, std::size_t extraEntries) {
        char** const array = putArray(texts.size() + extraEntries);
        for (std::size_t i = 0; i != texts.size(); ++i) {
            char* const text = putText(texts[i]);
            if (array) {
                setEntry(array, i, text);
            }
        }
        return array;
    }

private:
    char* here() const { return base ? base + offset : nullptr; }

    void advance(std::uint64_t bytes) {
        offset += bytes;
        // The block's size is a signed 32-bit number in the hand-over contract.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw makeException(tstrings::any() << "JvmlLauncherData buffer would need more than "
                                                << std::numeric_limits<std::int32_t>::max() << " bytes",
                                CV_SOURCE_POS("initJvmlLauncherData", 306));
        }
    }

    char* const base;
    std::uint64_t offset;
};

/// A copy of a Jvm's launch parameters that crosses the hand-over as an opaque handle.
class ZarnLaunchData {
public:
    ZarnLaunchData(const std::string& libPath, const tstring_array& args, const tstring_array& envVariableNames,
                   const tstring_array& envVariableValues)
        : libPath(libPath), args(args), envVariableNames(envVariableNames), envVariableValues(envVariableValues) {}

    /// Fills `block` when it is not null; returns the number of bytes the block takes either way.
    int initJvmlLauncherData(JvmlLauncherData* block) const {
        BlockCursor cursor(block);

        char* const path = cursor.putText(libPath);
        char** const argArray = cursor.putTexts(args, 1);
        if (block) {
            block->libPath = path;
            block->args = argArray;
            block->argCount = static_cast<int>(args.size());
            BlockCursor::setEntry(argArray, args.size(), nullptr);
        }

        char** const names = cursor.putTexts(envVariableNames, 0);
        if (block) {
            block->envVariableNames = names;
            block->envVariableCount = static_cast<int>(envVariableNames.size());
        }

        char** const values = cursor.putTexts(envVariableValues, 0);
        if (block) {
            block->envVariableValues = values;
        }

        const int size = static_cast<int>(cursor.size());
        if (block) {
            CV_TRACE("initJvmlLauncherData", 316,
                     "Initialized " << size << " bytes at " << static_cast<const void*>(block) << " address");
        } else {
            CV_TRACE("initJvmlLauncherData", 319, "Need " << size << " bytes for JvmlLauncherData buffer");
        }
        return size;
    }

private:
    std::string libPath;
    tstring_array args;
    tstring_array envVariableNames;
    tstring_array envVariableValues;
};

// The three functions of the table. They are called from plain C code, so nothing may be thrown
// out of them: failures become -1 or null after being reported.

void closeHandle(JvmlLauncherHandle handle) {
    const std::unique_ptr<ZarnLaunchData> owned(static_cast<ZarnLaunchData*>(handle));
}

int getJvmlLauncherDataSize(JvmlLauncherHandle handle) {
    const SourceCodePos pos = CV_SOURCE_POS("getJvmlLauncherDataSize", 372);
    try {
        if (handle) {
            return static_cast<const ZarnLaunchData*>(handle)->initJvmlLauncherData(nullptr);
        }
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    } catch (...) {
        reportUnknownError(pos);
    }
    return -1;
}

JvmlLauncherData* initJvmlLauncherData(JvmlLauncherHandle handle, void* buffer, int bufferSize) {
    const SourceCodePos pos = CV_SOURCE_POS("initJvmlLauncherData", 389);
    try {
        if (handle && buffer) {
            const ZarnLaunchData& data = *static_cast<const ZarnLaunchData*>(handle);
            if (data.initJvmlLauncherData(nullptr) <= bufferSize) {
                JvmlLauncherData* const block = static_cast<JvmlLauncherData*>(buffer);
                data.initJvmlLauncherData(block);
                return block;
            }
        }
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    } catch (...) {
        reportUnknownError(pos);
    }
    return nullptr;
}

struct FreeBlock {
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};

}  // namespace

const JvmLauncherAPI api = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

Jvm::Jvm() {
    CV_TRACE("Jvm", 44, "Jvm(" << static_cast<const void*>(this) << ")::Jvm()");
}

Jvm::~Jvm() {
    const SourceCodePos pos = CV_SOURCE_POS("~Jvm", 49);
    try {
        CV_TRACE("~Jvm", 49, "Jvm(" << static_cast<const void*>(this) << ")::~Jvm()");
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    } catch (...) {
        reportUnknownError(pos);
    }
}

Jvm& Jvm::setPath(const std::string& path) {
    jvmPath = path;
    return *this;
}

Jvm& Jvm::addArgument(const std::string& arg) {
    args.push_back(arg);
    return *this;
}

Jvm& Jvm::addEnvVariable(const std::string& name, const std::string& value) {
    envVariableNames.push_back(name);
    envVariableValues.push_back(value);
    return *this;
}

Jvm& Jvm::addRemovedEnvVariable(const std::string& name) {
    removedEnvVariables.push_back(name);
    return *this;
}

Jvm& Jvm::initFromConfigFile(const CfgFile& cfg) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);

    const auto modulepath = appOptions.find(PropertyName::modulepath);
    if (modulepath != appOptions.end()) {
        // Each entry keeps its own option: the values are not joined into one path list.
        for (const std::string& path : modulepath->second) {
            addArgument("--module-path");
            addArgument(path);
        }
    }

    const auto classpath = appOptions.find(PropertyName::classpath);
    if (classpath != appOptions.end()) {
        addArgument("-classpath");
        addArgument(CfgFile::asPathList(*classpath));
    }

    const auto splash = appOptions.find(PropertyName::splash);
    if (splash != appOptions.end()) {
        const std::string splashPath = CfgFile::asString(*splash);
        // The JVM refuses to start with a splash image it cannot find; an application without its
        // splash screen is the better outcome.
        if (FileUtils::isFileExists(splashPath)) {
            addArgument("-splash:" + splashPath);
        } else {
            CV_LOG(Logger::Warning, "initFromConfigFile", 89,
                   "Splash property ignored. File \"" << splashPath << "\" not found");
        }
    }

    const CfgFile::Properties& javaOptions = cfg.getProperties(SectionName::JavaOptions);
    const auto options = javaOptions.find(PropertyName::javaOptions);
    if (options != javaOptions.end()) {
        for (const std::string& option : options->second) {
            addArgument(option);
        }
    }

    addArgument("-Dcorvane.app-path=" + SysInfo::getProcessModulePath());

    // Everything after the first of these arguments goes to the application, so appending a second
    // one would hand the application stray program arguments. The most specific statement wins.
    struct MainProperty {
        const CfgFile::PropertyName& id;
        const char* option;
    };
    const MainProperty mainProperties[] = {
        {PropertyName::mainmodule, "-m"},
        {PropertyName::mainclass, nullptr},
        {PropertyName::mainjar, "-jar"},
    };
    const CfgFile::Properties::value_type* mainEntry = nullptr;
    const char* mainOption = nullptr;
    std::vector<const char*> ignored;
    for (const MainProperty& candidate : mainProperties) {
        const auto found = appOptions.find(candidate.id);
        if (found == appOptions.end()) {
            continue;
        }
        if (mainEntry) {
            ignored.push_back(candidate.id.name());
        } else {
            mainEntry = &*found;
            mainOption = candidate.option;
        }
    }
    if (!ignored.empty()) {
        CV_LOG(Logger::Warning, "initFromConfigFile", 104,
               "Ignored " << tstrings::join(ignored.begin(), ignored.end(), ", ") << ": " << mainEntry->first.name()
                          << " takes precedence");
    }
    if (mainEntry) {
        if (mainOption) {
            addArgument(mainOption);
        }
        addArgument(CfgFile::asString(*mainEntry));
    }

    const CfgFile::Properties& argOptions = cfg.getProperties(SectionName::ArgOptions);
    const auto arguments = argOptions.find(PropertyName::arguments);
    if (arguments != argOptions.end()) {
        for (const std::string& arg : arguments->second) {
            addArgument(arg);
        }
    }
    return *this;
}

bool Jvm::isWithSplash() const {
    for (const std::string& arg : args) {
        if (tstrings::startsWith(arg, "-splash:", tstrings::CASE_SENSITIVE)) {
            return true;
        }
    }
    return false;
}

void Jvm::setEnvVariables() const {
    for (std::size_t i = 0; i != envVariableNames.size(); ++i) {
        SysInfo::setEnvVariable(envVariableNames[i], envVariableValues[i]);
    }
}

JvmlLauncherHandle Jvm::exportLauncher() const {
    return std::make_unique<ZarnLaunchData>(jvmPath, args, envVariableNames, envVariableValues).release();
}

void Jvm::launch() const {
    // Both the runtime's library and the JVM read their options from this process's environment,
    // and the application sees it too: what is removed here reaches none of them.
    for (const std::string& name : removedEnvVariables) {
        SysInfo::unsetEnvVariable(name);
    }
    const std::unique_ptr<JvmlLauncherData, FreeBlock> block(
        jvmLauncherCreateJvmlLauncherData(&api, exportLauncher(), nullptr));
    // Only running out of memory gets here; the entry must never see a missing block.
    if (!block) {
        throw makeException("Failed to launch JVM", CV_SOURCE_POS("launch", 203));
    }

    CV_TRACE("launch", 207, "JVM library: \"" << jvmPath << "\"");

    // The temporary Dll goes at the end of this statement; the function keeps a reference of its
    // own, so the library stays loaded until the entry has returned.
    const DllFunction<void*> launchEntry{Dll{tstrings::any(jvmPath)}, tstrings::any("ZARN_Launch")};

    const int rc = jvmLauncherStartJvm(block.get(), launchEntry);
    if (rc != 0) {
        // The runtime's library has shown the user its own reason; ours adds nothing to it.
        failure_notice::markShown();
        throw makeException("Failed to launch JVM", CV_SOURCE_POS("launch", 214));
    }
}
