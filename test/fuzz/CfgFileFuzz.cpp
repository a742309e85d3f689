// libFuzzer target for the configuration reader and the macro expansion.
//
// The input is a cfg text. A line "%%macros" ends it; each line after it, "NAME=VALUE", defines
// a macro (at most four, names and values cut to 32 bytes so that one input stays small).
// Without that line the three bundle macros of the launcher are used.
//
// Errors of the launcher (CvError) are expected results; anything else that escapes, a
// sanitizer report, a leak or a hang is a finding. The invariants of a parsed file are checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "CfgFile.h"
#include "DemoBundleMacros.h"
#include "ErrorHandling.h"

namespace {

const CfgFile::SectionName allSections[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions, SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

CfgFile::Macros parseMacros(const std::string& text) {
    constexpr std::size_t maxMacros = 4;
    constexpr std::size_t maxLength = 32;
    CfgFile::Macros macros;
    std::istringstream lines(text);
    std::string line;
    while (macros.size() < maxMacros && std::getline(lines, line)) {
        const std::string::size_type eq = line.find('=');
        const std::string name = line.substr(0, std::min(eq, maxLength));
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1, maxLength);
        macros[name] = value;
    }
    return macros;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A parsed file holds only non-empty sections of non-empty properties.
void checkInvariants(const CfgFile& cfg) {
    const CfgFile::Properties& absent = cfg.getProperties(CfgFile::SectionName("No such section"));
    check(absent.empty());
    for (const CfgFile::SectionName& section : allSections) {
        const CfgFile::Properties& properties = cfg.getProperties(section);
        check(!properties.empty() || &properties == &absent);
        for (const auto& property : properties) {
            check(!property.second.empty());
            check(CfgFile::asString(property) == property.second.back());
            CfgFile::asPathList(property);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string marker = "%%macros\n";
    std::string cfgText = input;
    CfgFile::Macros macros = testsupport::demoBundleMacros();
    const std::string::size_type at = input.compare(0, marker.size(), marker) == 0 ? 0 : input.find("\n" + marker);
    if (at != std::string::npos) {
        const std::string::size_type macrosStart = at == 0 ? marker.size() : at + 1 + marker.size();
        cfgText = input.substr(0, at);
        macros = parseMacros(input.substr(macrosStart));
    }

    try {
        std::istringstream stream(cfgText);
        CfgFile cfg = CfgFile::parse(stream, "fuzz.cfg");
        checkInvariants(cfg);
        const CfgFile expanded = cfg.expandMacros(macros);
        checkInvariants(expanded);
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"--from-command-line"});
        checkInvariants(cfg);
    } catch (const CvErrorBase&) {
        // A reported configuration error.
    }
    return 0;
}
