// A bundle around the launcher executable for end-to-end tests: built in a temporary
// directory, run as a process against the stub runtime library, which records what it was given.
//
// When the environment variable CORVANE_TEST_LAUNCH_WRAPPER names a program, every run of a
// bundle goes through it: the wrapper gets the executable and its arguments as its own
// arguments (this is how the launches run under memcheck).
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace launchertest {

inline const char* const kLib1 = "Contents/runtime/Contents/Home/lib/libzarn.dylib";
inline const char* const kLib2 = "Contents/runtime/Contents/Home/lib/zarn/libzarn.dylib";

/// What the stub runtime library recorded about one call.
struct Record {
    bool called = false;
    int depth = 0;
    std::vector<std::string> args;
    bool contractOk = false;
    std::map<std::string, std::string> env;
};

inline std::string unescape(const std::string& text) {
    std::string out;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

inline Record parseRecord(const std::string& text) {
    Record r;
    for (const std::string& line : testsupport::splitLines(text)) {
        const std::string::size_type sp = line.find(' ');
        const std::string kind = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        if (kind == "call") {
            r.called = true;
            r.depth = std::stoi(rest);
        } else if (kind == "argv") {
            r.args.push_back(unescape(rest.substr(rest.find(' ') + 1)));
        } else if (kind == "contract") {
            r.contractOk = rest == "ok";
        } else if (kind == "env") {
            const std::string::size_type eq = rest.find('=');
            r.env[rest.substr(0, eq)] = unescape(rest.substr(eq + 1));
        }
    }
    return r;
}

/// A bundle <tmp>/[<parent>/]<name>.app whose Contents/MacOS/<name> is a copy of the launcher.
class Bundle {
public:
    explicit Bundle(const std::string& name = "Demo", const std::string& parent = "")
        : name(name), root(tmp / ((parent.empty() ? "" : parent + "/") + name + ".app")) {
        testsupport::copyFile(CORVANE_TEST_LAUNCHER, executable());
        std::filesystem::permissions(executable(), std::filesystem::perms::owner_all);
    }

    std::string executable() const { return root + "/Contents/MacOS/" + name; }
    std::string appDir() const { return root + "/Contents/app"; }
    std::string cfgPath() const { return appDir() + "/" + name + ".cfg"; }
    std::string path(const std::string& relative) const { return root + "/" + relative; }
    std::string recordFile() const { return tmp / "record.txt"; }

    Bundle& cfg(const std::string& text) {
        testsupport::writeFile(cfgPath(), text);
        return *this;
    }
    /// Installs the stub runtime library at `relative` below the bundle.
    Bundle& runtime(const std::string& relative = kLib1, const std::string& library = CORVANE_TEST_STUB_ZARN) {
        testsupport::copyFile(library, path(relative));
        return *this;
    }
    Bundle& package(const std::string& text) {
        testsupport::writeFile(appDir() + "/.package", text);
        return *this;
    }

    /// Runs `program` (the bundle's executable by default) with debug output off unless
    /// `options` says otherwise, and with no library search path inherited from the test.
    testsupport::ProcessResult run(const std::vector<std::string>& args = {}, testsupport::ProcessOptions options = {},
                                   const std::string& program = "") const {
        options.env.emplace("STUBZARN_RECORD", recordFile());
        options.env.emplace("CORVANE_DEBUG", std::nullopt);
        options.env.emplace("DYLD_LIBRARY_PATH", std::nullopt);
        std::filesystem::remove(recordFile());
        const std::string launcher = program.empty() ? executable() : program;
        const char* const wrapper = std::getenv("CORVANE_TEST_LAUNCH_WRAPPER");
        if (wrapper && *wrapper) {
            std::vector<std::string> wrapped = {launcher};
            wrapped.insert(wrapped.end(), args.begin(), args.end());
            return testsupport::runProcess(wrapper, wrapped, options);
        }
        return testsupport::runProcess(launcher, args, options);
    }

    testsupport::ProcessResult runWithDebug(const std::vector<std::string>& args = {},
                                            testsupport::ProcessOptions options = {}) const {
        options.env["CORVANE_DEBUG"] = "true";
        return run(args, options);
    }

    Record record() const {
        return std::filesystem::exists(recordFile()) ? parseRecord(testsupport::readFile(recordFile())) : Record();
    }

    testsupport::TempDir tmp;
    std::string name;
    std::string root;
};

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

inline std::vector<std::string> lines(const std::string& text) {
    return testsupport::splitLines(text);
}

/// Every pointer value as "0xADDR", so that whole lines can be compared.
inline std::vector<std::string> maskedLines(const std::string& text) {
    static const std::regex address("0x[0-9a-f]+");
    return lines(std::regex_replace(text, address, "0xADDR"));
}

/// The loader's own error text for opening `path`, or for finding `symbol` in it.
inline std::string loaderError(const std::string& path, const char* symbol = nullptr) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        return dlerror();
    }
    dlerror();
    std::string text = !symbol || dlsym(handle, symbol) ? std::string() : std::string(dlerror());
    dlclose(handle);
    return text;
}

inline const char* const kClassPathCfg =
    "[Application]\n"
    "app.classpath=$APPDIR/app.jar\n"
    "app.classpath=$APPDIR/lib/util.jar\n"
    "app.mainclass=com.example.Main\n"
    "\n"
    "[JavaOptions]\n"
    "java-options=-Xmx64m\n"
    "java-options=-Dgreeting=hello world\n"
    "\n"
    "[ArgOptions]\n"
    "arguments=first\n"
    "arguments=second arg\n";

/// The vector a launch of kClassPathCfg hands over, with `programArgs` at its end.
inline std::vector<std::string> classPathVector(const Bundle& b, const std::vector<std::string>& programArgs) {
    std::vector<std::string> v = {b.executable(),
                                  "-classpath",
                                  b.appDir() + "/app.jar:" + b.appDir() + "/lib/util.jar",
                                  "-Xmx64m",
                                  "-Dgreeting=hello world",
                                  "-Dcorvane.app-path=" + b.executable(),
                                  "com.example.Main"};
    v.insert(v.end(), programArgs.begin(), programArgs.end());
    return v;
}

}  // namespace launchertest
