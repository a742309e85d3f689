// libFuzzer target for what the runtime launcher library reads before a JVM exists: argument files, the
// JDK_JAVA_OPTIONS value, the command line with its @files and launcher actions, jar manifests, memory sizes
// and the VM list of a jvm.cfg.
//
// The input is split at lines "%%": the first piece is the value of JDK_JAVA_OPTIONS (absent when the input
// has no "%%"), the second holds the command-line arguments, one a line, and every further piece is an
// argument file named "@0", "@1", ... The whole input also goes through each text parser on its own.
//
// A finding is a sanitizer report, anything that escapes, or a broken invariant: manifest names without a
// colon, line end or NUL and values without line ends or NUL, sizes that read back as written, a JVM option
// list that ends with the launcher's own properties, nothing to run after an option that ends the launch, and
// VM choices that are options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ArgFiles.h"
#include "CommandLine.h"
#include "JvmConfig.h"
#include "JvmOptions.h"
#include "Manifest.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

void checkManifest(std::string_view text) {
    const auto attributes = zarn::parseManifest(text);
    if (!attributes) {
        return;
    }
    for (const auto& [name, value] : *attributes) {
        check(name.find_first_of(std::string_view(":\r\n\0", 4)) == std::string::npos);
        check(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }
    (void)zarn::jarLaunchAttributes(*attributes);
}

void checkSize(const std::string& text) {
    const auto size = zarn::parseMemorySize(text);
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (size && digitsOnly && (text.size() == 1 || text[0] != '0')) {
        check(std::to_string(*size) == text);
    }
}

void checkCommandLine(std::string_view text) {
    const std::vector<std::string> pieces = split(text, "\n%%\n");
    zarn::CommandLineInput input;
    std::size_t next = 0;
    if (pieces.size() > 1) {
        input.jdkJavaOptions = pieces[next++];
    }
    input.args = split(pieces[next++], "\n");
    std::map<std::string, std::string> files;
    for (std::size_t i = next; i < pieces.size(); ++i) {
        files[std::to_string(i - next)] = pieces[i];
    }
    input.readFile = [&files](const std::string& path) {
        using Outcome = zarn::ArgFileRead::Outcome;
        const auto it = files.find(path);
        return it == files.end() ? zarn::ArgFileRead{} : zarn::ArgFileRead{Outcome::Read, it->second};
    };
    input.runtimeFeature = text.size() % 2 == 0 ? 17 : 25;
    // Both the Mac's reading of its own launcher options and everyone else's.
    input.macLauncherOptions = text.size() % 3 == 0;
    const zarn::ParsedCommandLine parsed = zarn::parseCommandLine(input);
    if (!parsed.error.empty()) {
        return;
    }
    // An option that ends the launch ends the reading too: nothing after it runs.
    if (parsed.plan.actions.final != zarn::LauncherActions::Final::None) {
        check(parsed.plan.target.empty() && parsed.plan.appArgs.empty());
    }
    const std::vector<std::string> options =
        zarn::jvmOptions(parsed.plan, std::nullopt, [](const std::string& classPath) { return classPath; });
    check(options.size() >= 2 && options.back() == "-Dsun.java.launcher=SUN_STANDARD");
    // A command names what is launched. An option that ends the command line before any main class leaves
    // none, as with `java` (the user's own -Dsun.java.command= may then stand last).
    const bool nothingToLaunch = parsed.plan.target.empty() && parsed.plan.actions.endLaunch();
    check(nothingToLaunch || options[options.size() - 2].rfind("-Dsun.java.command=", 0) == 0);
    // Every class path option given reaches the JVM, unless -jar replaces them all.
    if (parsed.plan.mode != zarn::LaunchMode::Jar) {
        for (const zarn::VmOption& option : parsed.plan.vmOptions) {
            check(!option.classPath ||
                  std::find(options.begin(), options.end(), "-Djava.class.path=" + option.text) != options.end());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zarn::splitArgFile(text);
    if (const auto options = zarn::splitEnvironmentOptions(text)) {
        for (const auto& option : *options) {
            check(text.find_first_of("\"'") != std::string_view::npos ||
                  (!option.empty() && option.find_first_of(" \t\r\n\f\v") == std::string::npos));
        }
    }
    checkManifest(text);
    for (const auto& choice : zarn::helpVmChoices(std::string(text))) {
        check(choice.option.size() > 1 && choice.option[0] == '-' && !choice.vm.empty());
    }
    checkSize(std::string(text.substr(0, 64)));
    checkCommandLine(text);
    return 0;
}
