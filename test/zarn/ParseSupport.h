// Reading a command line in the tests of the runtime library's command line: the argument vector, JDK_JAVA_OPTIONS
// and the argument files as a map from path to content.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace zarn {

using Args = std::vector<std::string>;
using Options = std::vector<VmOption>;

/// A class path option's value, which the plan keeps apart from the options proper.
inline VmOption cp(const std::string& value) {
    return VmOption{value, true};
}

/// Parses `args` for a runtime of `runtimeFeature`; an @file not in `files` does not open.
inline ParsedCommandLine parse(const Args& args, std::optional<std::string> env = std::nullopt,
                               const std::map<std::string, std::string>& files = {}, int runtimeFeature = 17) {
    CommandLineInput input;
    input.runtimeFeature = runtimeFeature;
    input.args = args;
    input.jdkJavaOptions = std::move(env);
    input.readFile = [files](const std::string& path) {
        const auto it = files.find(path);
        return it == files.end() ? ArgFileRead{} : ArgFileRead{ArgFileRead::Outcome::Read, it->second};
    };
    return parseCommandLine(input);
}

/// A class path expansion that shows where it was applied.
inline std::string bracketed(const std::string& classPath) {
    return "[" + classPath + "]";
}

inline void PrintTo(const VmOption& option, std::ostream* out) {
    *out << (option.classPath ? "class path " : "") << '"' << option.text << '"';
}

}  // namespace zarn
