#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include "ArgFiles.h"

namespace zarn {

namespace {

constexpr const char* kClassPathProperty = "-Djava.class.path=";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Options whose value is the next argument; the JVM takes only their "--name=value" forms.
struct ValueOption {
    const char* name;
    const char* jvmName;  // null: handled by the parser itself
    const char* missing;  // what `java` says when the value is missing
    // What `java` says of "--name=" with nothing after the '='; null when it leaves that to the JVM. For the
    // module path it names modules, not a path, unlike the message of the separate value.
    const char* emptyAfterEquals = nullptr;
};

constexpr const char* kModules = "modules to be specified";

constexpr ValueOption kValueOptions[] = {
    {"-cp", nullptr, "class path specification"},
    {"-classpath", nullptr, "class path specification"},
    {"--class-path", nullptr, "class path specification"},
    {"-p", "--module-path", "module path specification"},
    {"--module-path", "--module-path", "module path specification", kModules},
    {"--upgrade-module-path", "--upgrade-module-path", "module path specification", kModules},
    {"--add-modules", "--add-modules", kModules, kModules},
    {"--limit-modules", "--limit-modules", kModules, kModules},
    {"--add-exports", "--add-exports", kModules, kModules},
    // The boot layer reports an empty --add-opens= itself.
    {"--add-opens", "--add-opens", kModules},
    {"--add-reads", "--add-reads", kModules, kModules},
    {"--patch-module", "--patch-module", kModules, kModules},
    {"--enable-native-access", "--enable-native-access", kModules, kModules},
    {"-m", nullptr, "module name"},
    {"--module", nullptr, "module name", "module name"},
    {"-jar", nullptr, "jar file specification"},
    {"-d", nullptr, "module name"},
    {"--describe-module", nullptr, "module name"},
    {"--source", nullptr, "source version", "source version"},
};

// Options that end the options, and the launch once the JVM has done what they ask.
struct FinalOption {
    const char* name;
    LauncherActions::Final action;
    bool toStdout;
};

constexpr FinalOption kFinalOptions[] = {
    {"-version", LauncherActions::Final::Version, false},
    {"--version", LauncherActions::Final::Version, true},
    {"-fullversion", LauncherActions::Final::FullVersion, false},
    {"--full-version", LauncherActions::Final::FullVersion, true},
    {"-help", LauncherActions::Final::Help, false},
    {"-h", LauncherActions::Final::Help, false},
    {"-?", LauncherActions::Final::Help, false},
    {"--help", LauncherActions::Final::Help, true},
    {"-X", LauncherActions::Final::ExtraHelp, false},
    {"--help-extra", LauncherActions::Final::ExtraHelp, true},
};

// Launcher options that take no value and leave the parse going: some only mark what to do once the JVM
// exists, some become the system property through which the runtime learns of them.
struct FlagOption {
    const char* name;
    void (*apply)(LaunchPlan&);
};

constexpr FlagOption kFlagOptions[] = {
    {"-showversion", [](LaunchPlan& plan) { plan.actions.showVersion = true; }},
    {"--show-version",
     [](LaunchPlan& plan) {
         plan.actions.showVersion = true;
         plan.actions.versionToStdout = true;
     }},
    {"--list-modules", [](LaunchPlan& plan) { plan.actions.listModules = true; }},
    {"--validate-modules",
     [](LaunchPlan& plan) {
         plan.actions.validateModules = true;
         plan.vmOptions.push_back(VmOption{"-Djdk.module.validation=true"});
     }},
    {"--show-module-resolution",
     [](LaunchPlan& plan) { plan.vmOptions.push_back(VmOption{"-Djdk.module.showModuleResolution=true"}); }},
    // Asks for the whole stack trace of a launch error; the runtime's own messages read the property.
    {"-Xdiag", [](LaunchPlan& plan) { plan.vmOptions.push_back(VmOption{"-Dsun.java.launcher.diag=true"}); }},
    {"--dry-run", [](LaunchPlan& plan) { plan.dryRun = true; }},
    // They only choose among VMs; the JVM would refuse them.
    {"-client", [](LaunchPlan& plan) { plan.ignored.emplace_back("-client"); }},
    {"-server", [](LaunchPlan& plan) { plan.ignored.emplace_back("-server"); }},
};

template <typename Table>
const auto* findOption(const Table& table, const std::string& name) {
    const auto* found =
        std::find_if(std::begin(table), std::end(table), [&](const auto& option) { return name == option.name; });
    return found != std::end(table) ? found : nullptr;
}

// Options that would pick the main class or end the launch before it: `java` refuses them in JDK_JAVA_OPTIONS.
bool forbiddenInEnvironment(const std::string& option) {
    static const char* const kForbidden[] = {
        "-jar", "-m",    "--module", "-version", "--version", "-fullversion", "--full-version",
        "-h",   "-help", "--help",   "-?",       "-X",        "--help-extra", "--dry-run"};
    return std::any_of(std::begin(kForbidden), std::end(kForbidden),
                       [&](const char* name) { return option == name; }) ||
           startsWith(option, "--module=");
}

struct Token {
    std::string text;
    bool fromFile;
};

class Parser {
public:
    explicit Parser(const CommandLineInput& input) : input(input) {}

    ParsedCommandLine run() {
        if (input.jdkJavaOptions) {
            result.notes.push_back("NOTE: Picked up JDK_JAVA_OPTIONS: " + *input.jdkJavaOptions);
            const auto split = splitEnvironmentOptions(*input.jdkJavaOptions);
            if (!split) {
                return fail("Error: Unmatched quote in environment variable JDK_JAVA_OPTIONS");
            }
            if (!parse(*split, true)) {
                return std::move(result);
            }
        }
        if (!parse(input.args, false)) {
            return std::move(result);
        }
        // The module listings and checks need no application; whatever else runs needs one.
        if (!targetFound && !result.plan.actions.endLaunch()) {
            return fail("Error: no main class given: expected a class name, -m <module>[/<class>] or -jar <file>");
        }
        return std::move(result);
    }

private:
    ParsedCommandLine fail(const std::string& message) {
        result.error = message;
        return std::move(result);
    }

    bool failed(const std::string& message) {
        result.error = message;
        return false;
    }

    // Takes the next argument, expanding @files while options are still being read.
    bool next(std::deque<Token>& queue, Token& out) {
        while (!queue.empty()) {
            Token token = std::move(queue.front());
            queue.pop_front();
            if (!expandFiles || token.fromFile || token.text.size() < 2 || token.text[0] != '@') {
                out = std::move(token);
                return true;
            }
            if (token.text[1] == '@') {
                out = Token{token.text.substr(1), false};
                return true;
            }
            const std::string path = token.text.substr(1);
            const CommandLineInput::FileRead file =
                input.readFile ? input.readFile(path) : CommandLineInput::FileRead{};
            if (file.outcome == CommandLineInput::FileRead::Outcome::NotOpened) {
                readError = "Error: could not open `" + path + "'";
                return false;
            }
            if (file.outcome == CommandLineInput::FileRead::Outcome::NotRead) {
                // What java says of an @file it opened but could not read, a directory for one; the
                // text changed between 17 and 25.
                readError = (input.runtimeFeature >= 25 ? "Error: Failed to read " : "Error: loading: ") + path;
                return false;
            }
            const auto words = splitArgFile(file.content);
            for (auto it = words.rbegin(); it != words.rend(); ++it) {
                queue.push_front(Token{*it, true});
            }
        }
        return false;
    }

    bool parse(const std::vector<std::string>& args, bool fromEnvironment) {
        std::deque<Token> queue;
        for (const auto& arg : args) {
            queue.push_back(Token{arg, false});
        }
        LaunchPlan& plan = result.plan;
        Token token;
        while (next(queue, token)) {
            const std::string& arg = token.text;
            if (fromEnvironment && forbiddenInEnvironment(arg)) {
                return failed("Error: Option " + arg + " is not allowed in environment variable JDK_JAVA_OPTIONS");
            }
            // A source file is the program: nothing else may choose one.
            if (plan.sourceVersion &&
                (arg == "-jar" || arg == "-m" || arg == "--module" || startsWith(arg, "--module="))) {
                return failed("Error: Option " + arg + " is not allowed with --source");
            }
            if (const FinalOption* final = findOption(kFinalOptions, arg)) {
                plan.actions.final = final->action;
                plan.actions.finalToStdout = final->toStdout;
                plan.actions.versionToStdout |= final->action == LauncherActions::Final::Version && final->toStdout;
                // Nothing after it is read, not even the main class.
                return takeProgramArguments(queue, false);
            }
            if (const ValueOption* valueOption = findOption(kValueOptions, arg)) {
                Token value;
                if (!next(queue, value)) {
                    return failed(readError.empty() ? "Error: " + arg + " requires " + valueOption->missing
                                                    : readError);
                }
                if (!applyValueOption(*valueOption, value.text)) {
                    continue;
                }
                // -m and -jar end the options: the rest are program arguments.
                return takeProgramArguments(queue);
            }
            if (const ValueOption* emptyValue = emptyAfterEquals(arg)) {
                return failed("Error: " + arg + " requires " + emptyValue->emptyAfterEquals);
            }
            if (arg.empty() || arg[0] != '-') {
                if (fromEnvironment) {
                    return failed("Error: Cannot specify main class in environment variable JDK_JAVA_OPTIONS");
                }
                plan.mode = LaunchMode::MainClass;
                plan.target = arg;
                const bool sourceFile =
                    plan.sourceVersion || (endsWith(arg, ".java") && input.exists && input.exists(arg));
                takeProgramArguments(queue);
                if (sourceFile) {
                    // The compiler's launcher is the main class; it takes the file as its first argument.
                    plan.mode = LaunchMode::Source;
                    plan.appArgs.insert(plan.appArgs.begin(), arg);
                    plan.target = sourceLauncher(input.runtimeFeature);
                }
                return true;
            }
            if (startsWith(arg, "--module=")) {
                plan.mode = LaunchMode::Module;
                plan.target = arg.substr(9);
                return takeProgramArguments(queue);
            }
            applyOption(arg);
        }
        if (!readError.empty()) {
            return failed(readError);
        }
        return true;
    }

    // The value option whose "--name=" form this is, when `java` itself refuses it for its empty value.
    static const ValueOption* emptyAfterEquals(const std::string& arg) {
        if (arg.size() < 4 || arg.back() != '=') {
            return nullptr;
        }
        const ValueOption* option = findOption(kValueOptions, arg.substr(0, arg.size() - 1));
        return option != nullptr && option->emptyAfterEquals != nullptr ? option : nullptr;
    }

    // Returns true when the option ends the options (-m, -jar).
    bool applyValueOption(const ValueOption& option, const std::string& value) {
        LaunchPlan& plan = result.plan;
        const std::string name = option.name;
        if (option.jvmName != nullptr) {
            plan.vmOptions.push_back(VmOption{std::string(option.jvmName) + "=" + value});
        } else if (name == "-cp" || name == "-classpath" || name == "--class-path") {
            addClassPath(value);
        } else if (name == "-m" || name == "--module") {
            plan.mode = LaunchMode::Module;
            plan.target = value;
            return true;
        } else if (name == "-jar") {
            plan.mode = LaunchMode::Jar;
            plan.target = value;
            return true;
        } else if (name == "-d" || name == "--describe-module") {
            plan.actions.describeModule = value;
        } else if (name == "--source") {
            setSourceVersion(value);
        }
        return false;
    }

    void applyOption(const std::string& arg) {
        LaunchPlan& plan = result.plan;
        if (input.macLauncherOptions && takeMacLauncherOption(arg, plan.mac)) {
            return;
        }
        if (const FlagOption* flag = findOption(kFlagOptions, arg)) {
            flag->apply(plan);
        } else if (arg == "--disable-@files") {
            expandFiles = false;
            // Runtimes before 25 also hand it on to the JVM, which refuses it. The one-dash form was never
            // the launcher's: it goes to the JVM below.
            if (input.runtimeFeature < 25) {
                plan.vmOptions.push_back(VmOption{arg});
            }
        } else if (arg == "-Xfuture" && input.runtimeFeature < 25) {
            // Long without effect; `java` before 25 warns and drops it for its JVM, which would refuse it.
            result.notes.push_back("Warning: -Xfuture option is deprecated and may be removed in a future release.");
            plan.ignored.push_back(arg);
        } else if (startsWith(arg, "--class-path=")) {
            addClassPath(arg.substr(13));
        } else if (startsWith(arg, "--source=")) {
            setSourceVersion(arg.substr(9));
        } else if (startsWith(arg, "--describe-module=")) {
            plan.actions.describeModule = arg.substr(18);
        } else if (startsWith(arg, "-splash:")) {
            plan.splash = arg.substr(8);
        } else if (arg == "-XshowSettings" || startsWith(arg, "-XshowSettings:")) {
            plan.actions.showSettings = arg;
        } else {
            if (startsWith(arg, "-Xss")) {
                plan.threadStackSize = parseMemorySize(arg.substr(4)).value_or(0);
            } else if (startsWith(arg, "-Xms")) {
                plan.initialHeapSize = parseMemorySize(arg.substr(4)).value_or(0);
            } else if (startsWith(arg, "-Xmx")) {
                plan.maxHeapSize = parseMemorySize(arg.substr(4)).value_or(0);
            } else if (arg == "--enable-preview") {
                plan.enablePreview = true;
            }
            plan.vmOptions.push_back(VmOption{arg});
        }
    }

    // The compiler's launcher reads the release from this property; the JVM itself knows no --source.
    void setSourceVersion(const std::string& value) {
        result.plan.sourceVersion = value;
        result.plan.vmOptions.push_back(VmOption{"-Djdk.internal.javac.source=" + value});
    }

    void addClassPath(const std::string& value) { result.plan.vmOptions.push_back(VmOption{value, true}); }

    // What is left becomes the program's arguments, or, after an option that ends the launch, is dropped.
    bool takeProgramArguments(std::deque<Token>& queue, bool keep = true) {
        targetFound = true;
        expandFiles = false;
        if (keep) {
            for (auto& token : queue) {
                result.plan.appArgs.push_back(std::move(token.text));
            }
        }
        queue.clear();
        return true;
    }

    const CommandLineInput& input;
    ParsedCommandLine result;
    bool expandFiles = true;
    bool targetFound = false;
    std::string readError;
};

}  // namespace

ParsedCommandLine parseCommandLine(const CommandLineInput& input) {
    return Parser(input).run();
}

std::optional<std::uint64_t> parseMemorySize(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (i == text.size()) {
        return value;
    }
    if (i + 1 != text.size()) {
        return std::nullopt;
    }
    int shift = 0;
    switch (text[i]) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        case 't':
        case 'T':
            shift = 40;
            break;
        default:
            return std::nullopt;
    }
    if (value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

std::pair<std::string, std::string> splitModuleTarget(const std::string& target) {
    const auto slash = target.find('/');
    if (slash == std::string::npos) {
        return {target, std::string()};
    }
    return {target.substr(0, slash), target.substr(slash + 1)};
}

std::string sourceLauncher(int runtimeFeature) {
    return runtimeFeature >= 22 ? "jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher"
                                : "jdk.compiler/com.sun.tools.javac.launcher.Main";
}

std::vector<std::string> jvmOptions(const LaunchPlan& plan, const std::optional<std::string>& classPathVariable,
                                    const std::function<std::string(const std::string&)>& expandClassPath) {
    std::vector<std::string> options;
    const bool jar = plan.mode == LaunchMode::Jar;
    const bool classPathGiven = std::any_of(plan.vmOptions.begin(), plan.vmOptions.end(),
                                            [](const VmOption& option) { return option.classPath; });
    // An option such as -version that ends the command line before any main class leaves nothing to launch:
    // `java` then has no "." for a class path and no command.
    const bool nothingToLaunch = plan.target.empty() && plan.actions.endLaunch();
    if (!jar && !classPathGiven) {
        const bool noDefault = plan.mode == LaunchMode::Module || plan.sourceVersion.has_value() || nothingToLaunch;
        const std::string fallback = noDefault ? "" : ".";
        options.push_back(kClassPathProperty + expandClassPath(classPathVariable.value_or(fallback)));
    }
    for (const VmOption& option : plan.vmOptions) {
        if (!option.classPath) {
            options.push_back(option.text);
        } else if (!jar) {
            options.push_back(kClassPathProperty + expandClassPath(option.text));
        }
    }
    if (plan.mode == LaunchMode::Source) {
        options.push_back("--add-modules=ALL-DEFAULT");
    }
    // The main class is recorded once it is known, as `java` records it: not before the JVM lists its settings.
    if (plan.mode == LaunchMode::Module) {
        options.push_back("-Djdk.module.main=" + splitModuleTarget(plan.target).first);
    }
    if (jar) {
        options.push_back(kClassPathProperty + plan.target);
    }
    if (!nothingToLaunch) {
        std::string command = plan.target;
        for (const auto& arg : plan.appArgs) {
            command += ' ';
            command += arg;
        }
        options.push_back("-Dsun.java.command=" + command);
    }
    options.push_back("-Dsun.java.launcher=SUN_STANDARD");
    return options;
}

}  // namespace zarn
