// libFuzzer target for the way from a cfg text to what the runtime's launch entry receives: the
// reader, the macro expansion, the JVM argument vector, the launch data block and the hand-over.
//
// The input is a cfg text. A line "%%args" ends it; each line after it is one command-line
// argument (cut at a NUL byte, as a real one would be), and when there is at least one they
// replace the configured program arguments, as the launcher does.
//
// Errors of the launcher (CvError) are expected results. A finding is anything else that
// escapes, a sanitizer report, or a broken invariant: no argument may hold a NUL byte (it would
// reach the runtime cut short), the block must hold exactly the Jvm's data inside its own bytes,
// and the launch entry must receive exactly the Jvm's argument vector.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "DemoBundleMacros.h"
#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "JvmLauncherLib.h"
#include "Log.h"
#include "ZarnLaunch.h"

namespace {

const char* const kExecutable = "/Applications/Demo.app/Contents/MacOS/Demo";
const char* const kLibrary = "/Applications/Demo.app/Contents/runtime/Contents/Home/lib/libzarn.dylib";

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct FreeBlock {
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};

// The block's arrays are packed and mostly misaligned: entries are read byte-wise.
const char* entryAt(char* const* array, std::size_t i) {
    const char* value = nullptr;
    std::memcpy(&value, reinterpret_cast<const char*>(array) + i * sizeof(char*), sizeof(value));
    return value;
}

/// Checks that `text` lies inside [begin, end) with its NUL, equals `expected` and ends where the
/// next piece starts; returns the end of its NUL.
const char* checkText(const char* text, const std::string& expected, const char* begin, const char* end) {
    check(text >= begin && text < end);
    const std::size_t room = static_cast<std::size_t>(end - text);
    check(expected.size() < room && std::memcmp(text, expected.c_str(), expected.size() + 1) == 0);
    return text + expected.size() + 1;
}

/// Checks an array of `texts.size() + extra` entries at `array` followed by the texts; returns
/// the end of the last text.
const char* checkTexts(char* const* array, const std::vector<std::string>& texts, std::size_t extra, const char* at,
                       const char* begin, const char* end) {
    check(reinterpret_cast<const char*>(array) == at);
    const char* cursor = at + (texts.size() + extra) * sizeof(char*);
    check(cursor <= end);
    for (std::size_t i = 0; i != texts.size(); ++i) {
        check(entryAt(array, i) == cursor);
        cursor = checkText(cursor, texts[i], begin, end);
    }
    return cursor;
}

// What the launch entry must receive; set for the length of one hand-over.
const std::vector<std::string>* expectedArgs = nullptr;

int launchEntry(int argc, char** argv, int, const char**, int, const char**, const char*, const char*, const char*,
                const char*, int, int, int, int) {
    check(static_cast<std::size_t>(argc) == expectedArgs->size());
    for (int i = 0; i != argc; ++i) {
        check(entryAt(argv, static_cast<std::size_t>(i)) == (*expectedArgs)[static_cast<std::size_t>(i)]);
    }
    check(entryAt(argv, static_cast<std::size_t>(argc)) == nullptr);
    return 0;
}

void checkBlock(const Jvm& jvm) {
    int size = 0;
    const std::unique_ptr<JvmlLauncherData, FreeBlock> block(
        jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), &size));
    check(block != nullptr && size >= static_cast<int>(sizeof(JvmlLauncherData)));
    const char* const begin = reinterpret_cast<const char*>(block.get());
    const char* const end = begin + size;
    const std::vector<std::string>& args = jvm.getArguments();

    const char* cursor = checkText(block->libPath, jvm.getPath(), begin + sizeof(JvmlLauncherData), end);
    check(block->libPath == begin + sizeof(JvmlLauncherData));
    check(static_cast<std::size_t>(block->argCount) == args.size());
    cursor = checkTexts(block->args, args, 1, cursor, begin, end);
    check(entryAt(block->args, args.size()) == nullptr);
    check(static_cast<std::size_t>(block->envVariableCount) == jvm.getEnvVariableNames().size());
    cursor = checkTexts(block->envVariableNames, jvm.getEnvVariableNames(), 0, cursor, begin, end);
    cursor = checkTexts(block->envVariableValues, jvm.getEnvVariableValues(), 0, cursor, begin, end);
    check(cursor == end);

    expectedArgs = &args;
    void* entry = nullptr;
    ZarnLaunchFunction* const function = launchEntry;
    std::memcpy(&entry, &function, sizeof(entry));
    check(jvmLauncherStartJvm(block.get(), entry) == 0);
    expectedArgs = nullptr;
}

std::vector<std::string> parseArgs(const std::string& text) {
    std::vector<std::string> args;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        args.push_back(line.substr(0, line.find('\0')));
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static NopLogAppender nop;
    Logger::defaultLogger().setAppender(nop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string marker = "%%args\n";
    std::string cfgText = input;
    std::vector<std::string> commandArgs;
    const std::string::size_type at = input.compare(0, marker.size(), marker) == 0 ? 0 : input.find("\n" + marker);
    if (at != std::string::npos) {
        cfgText = input.substr(0, at);
        commandArgs = parseArgs(input.substr(at == 0 ? marker.size() : at + 1 + marker.size()));
    }

    try {
        std::istringstream stream(cfgText);
        CfgFile cfg = CfgFile::parse(stream, "fuzz.cfg").expandMacros(testsupport::demoBundleMacros());
        if (!commandArgs.empty()) {
            cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, commandArgs);
        }
        Jvm jvm;
        jvm.addEnvVariable("DYLD_LIBRARY_PATH", ":/Applications/Demo.app/Contents/app");
        jvm.setPath(kLibrary);
        jvm.addArgument(kExecutable);
        jvm.initFromConfigFile(cfg);

        const std::vector<std::string>& args = jvm.getArguments();
        check(!args.empty() && args.front() == kExecutable);
        for (const std::string& arg : args) {
            check(arg.find('\0') == std::string::npos);
        }
        // The program arguments come last, in their order.
        const CfgFile::Properties& argOptions = cfg.getProperties(SectionName::ArgOptions);
        const auto programArgs = argOptions.find(PropertyName::arguments);
        if (programArgs != argOptions.end()) {
            const std::vector<std::string>& tail = programArgs->second;
            check(tail.size() < args.size());
            check(std::equal(tail.begin(), tail.end(), args.end() - static_cast<std::ptrdiff_t>(tail.size())));
        }
        checkBlock(jvm);
    } catch (const CvErrorBase&) {
        // A reported configuration error.
    }
    return 0;
}
