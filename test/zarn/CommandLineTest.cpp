// The launcher's argument vector read as `java` reads its command line (messages taken from `java` 17 and 25).
#include <gtest/gtest.h>

#include <map>

#include "CommandLine.h"

namespace zarn {
namespace {

using Args = std::vector<std::string>;
using Options = std::vector<VmOption>;

// A class path option's value, which the plan keeps apart from the options proper.
VmOption cp(const std::string& value) {
    // Class path values are stored among the VM options with the classPath flag set. Comparing
    // against cp() checks both the value and its position relative to the other options.
    return VmOption{value, true};
}

// Runs parseCommandLine with an in-memory reader. "unreadable" reports NotRead, paths in files
// report Read with their text, and anything else gets a default FileRead, which the "@missing"
// case below shows is reported as a file that could not be opened. Defaults are release 17 and no
// JDK_JAVA_OPTIONS.
ParsedCommandLine parse(const Args& args, std::optional<std::string> env = std::nullopt,
                        const std::map<std::string, std::string>& files = {}, int runtimeFeature = 17) {
    CommandLineInput input;
    input.runtimeFeature = runtimeFeature;
    input.args = args;
    input.jdkJavaOptions = std::move(env);
    input.readFile = [files](const std::string& path) {
        using Outcome = CommandLineInput::FileRead::Outcome;
        if (path == "unreadable") {
            return CommandLineInput::FileRead{Outcome::NotRead, ""};
        }
        const auto it = files.find(path);
        return it == files.end() ? CommandLineInput::FileRead{} : CommandLineInput::FileRead{Outcome::Read, it->second};
    };
    return parseCommandLine(input);
}

// A class path transform for jvmOptions that changes nothing, for checks that do not care how the
// class path is shown.
std::string identity(const std::string& classPath) {
    return classPath;
}

// A class path transform that wraps its input in brackets, so an expectation can show which value
// went through it. In the -jar case the jar path appears without brackets.
std::string bracketed(const std::string& classPath) {
    return "[" + classPath + "]";
}

// Command-line options paired with the VM options they should produce. The test appends the target
// itself.
struct TranslationCase {
    Args args;
    Options vmOptions;
};

// The expected translations: separate value forms become name=value, and -p becomes --module-path.
// Launcher-only options such as -client, -splash and --dry-run are dropped, and -Xdiag and the
// module checks become system properties. Launcher actions stay out, while near misses such as
// -versionx are passed on for the JVM to refuse.
TEST(CommandLine, OptionsBecomeTheFormsTheJvmAccepts) {
    const TranslationCase cases[] = {
        {{"-p", "mods", "--module-path", "m2", "--upgrade-module-path", "up"},
         {{"--module-path=mods"}, {"--module-path=m2"}, {"--upgrade-module-path=up"}}},
        {{"--add-modules", "a,b", "--limit-modules", "c", "--add-exports", "m/p=ALL-UNNAMED", "--add-opens", "m/q=x",
          "--add-reads", "m=n", "--patch-module", "m=p.jar", "--enable-native-access", "ALL-UNNAMED"},
         {{"--add-modules=a,b"},
          {"--limit-modules=c"},
          {"--add-exports=m/p=ALL-UNNAMED"},
          {"--add-opens=m/q=x"},
          {"--add-reads=m=n"},
          {"--patch-module=m=p.jar"},
          {"--enable-native-access=ALL-UNNAMED"}}},
        {{"--add-opens=m/q=x", "--module-path=mods", "-Dk=v w", "-Xmx1g", "-XX:+UseG1GC", "-ea:pkg...", "-esa",
          "-verbose:gc", "-javaagent:a.jar=x", "--enable-preview"},
         {{"--add-opens=m/q=x"},
          {"--module-path=mods"},
          {"-Dk=v w"},
          {"-Xmx1g"},
          {"-XX:+UseG1GC"},
          {"-ea:pkg..."},
          {"-esa"},
          {"-verbose:gc"},
          {"-javaagent:a.jar=x"},
          {"--enable-preview"}}},
        {{"-cp", "a", "-Dx=1", "-classpath", "b", "--class-path", "c", "--class-path=d"},
         {cp("a"), {"-Dx=1"}, cp("b"), cp("c"), cp("d")}},
        {{"-client", "-server", "-splash:s.png", "--dry-run", "-Dy=2"}, {{"-Dy=2"}}},
        // What the runtime learns of through system properties.
        {{"-Xdiag", "--validate-modules", "--show-module-resolution"},
         {{"-Dsun.java.launcher.diag=true"},
          {"-Djdk.module.validation=true"},
          {"-Djdk.module.showModuleResolution=true"}}},
        // Launcher actions stay out of the JVM's options; look-alikes go there to be refused.
        {{"-d", "mod", "--describe-module=m", "--list-modules", "-showversion", "-XshowSettings:vm", "-XshowSettingsX",
          "-versionx", "--version=1", "--list-modules=x"},
         {{"-XshowSettingsX"}, {"-versionx"}, {"--version=1"}, {"--list-modules=x"}}},
        // Empty values that `java` leaves to the JVM or accepts.
        {{"--add-opens=", "-p=", "--finalization=", "--class-path="},
         {{"--add-opens="}, {"-p="}, {"--finalization="}, cp("")}},
    };
    for (const auto& c : cases) {
        Args args = c.args;
        // Without a target the parse fails with "no main class given", so appending Main lets each
        // case expect an empty error.
        args.push_back("Main");
        SCOPED_TRACE(args.front());
        const ParsedCommandLine parsed = parse(args);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.vmOptions, parsed.plan.vmOptions);
        EXPECT_EQ("Main", parsed.plan.target);
    }
}

// -client is listed in ignored. The last -splash wins, and size options are parsed to bytes, with
// the last -Xmx winning: 3g is replaced by 64m, giving 64 * 1024 * 1024 = 67108864.
TEST(CommandLine, LauncherOptionsAreRemembered) {
    const ParsedCommandLine parsed = parse({"-client", "-Xss2m", "-Xms1m", "-Xmx3g", "-Xmx64m", "-splash:a.png",
                                            "-splash:b.png", "--dry-run", "--enable-preview", "X"});
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ((Args{"-client"}), parsed.plan.ignored);
    EXPECT_EQ(std::optional<std::string>("b.png"), parsed.plan.splash);
    EXPECT_EQ(2u * 1024 * 1024, parsed.plan.threadStackSize);
    EXPECT_EQ(1u * 1024 * 1024, parsed.plan.initialHeapSize);
    EXPECT_EQ(64u * 1024 * 1024, parsed.plan.maxHeapSize);
    EXPECT_TRUE(parsed.plan.dryRun);
    EXPECT_TRUE(parsed.plan.enablePreview);

    // Without these options the sizes stay 0, meaning not given, and splash stays empty.
    const ParsedCommandLine plain = parse({"X"});
    EXPECT_FALSE(plain.plan.splash);
    EXPECT_EQ(0u, plain.plan.threadStackSize);
    EXPECT_EQ(0u, plain.plan.maxHeapSize);
    EXPECT_FALSE(plain.plan.dryRun);
    EXPECT_FALSE(plain.plan.enablePreview);
}

// The first argument that is not an option becomes the target, and everything after it is passed
// untouched to the program, including options and @file. A leading @@ gives a target with a single
// @.
TEST(CommandLine, TheTargetEndsTheOptions) {
    const struct {
        Args args;
        LaunchMode mode;
        std::string target;
        Args appArgs;
    } cases[] = {
        {{"-Dx=1", "app.Main", "-cp", "x", "@file"}, LaunchMode::MainClass, "app.Main", {"-cp", "x", "@file"}},
        {{"-m", "mod/app.Main", "a"}, LaunchMode::Module, "mod/app.Main", {"a"}},
        {{"--module", "mod", "-jar", "x"}, LaunchMode::Module, "mod", {"-jar", "x"}},
        {{"--module=mod/c"}, LaunchMode::Module, "mod/c", {}},
        {{"-cp", "c", "-jar", "app.jar", "-m", "x"}, LaunchMode::Jar, "app.jar", {"-m", "x"}},
        {{"@@literal", "a"}, LaunchMode::MainClass, "@literal", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.mode, parsed.plan.mode);
        EXPECT_EQ(c.target, parsed.plan.target);
        EXPECT_EQ(c.appArgs, parsed.plan.appArgs);
    }
}

// A missing value gives "requires ..." naming the option as written. An empty "=" value gives the
// same kind of message. --source refuses -jar, -m and --module in any form. A missing @file or a
// missing target also fails. -showversion and -XshowSettings do not count as a target.
TEST(CommandLine, RefusedCommandLinesGetJavasMessage) {
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"-cp"}, "Error: -cp requires class path specification"},
        {{"-classpath"}, "Error: -classpath requires class path specification"},
        {{"--class-path"}, "Error: --class-path requires class path specification"},
        {{"-p"}, "Error: -p requires module path specification"},
        {{"--upgrade-module-path"}, "Error: --upgrade-module-path requires module path specification"},
        {{"--add-modules"}, "Error: --add-modules requires modules to be specified"},
        {{"--enable-native-access"}, "Error: --enable-native-access requires modules to be specified"},
        {{"-m"}, "Error: -m requires module name"},
        {{"--module"}, "Error: --module requires module name"},
        {{"-jar"}, "Error: -jar requires jar file specification"},
        {{"--source"}, "Error: --source requires source version"},
        {{"--module-path=", "Main"}, "Error: --module-path= requires modules to be specified"},
        {{"--upgrade-module-path=", "Main"}, "Error: --upgrade-module-path= requires modules to be specified"},
        {{"--add-modules=", "Main"}, "Error: --add-modules= requires modules to be specified"},
        {{"--limit-modules=", "Main"}, "Error: --limit-modules= requires modules to be specified"},
        {{"--add-exports=", "Main"}, "Error: --add-exports= requires modules to be specified"},
        {{"--add-reads=", "Main"}, "Error: --add-reads= requires modules to be specified"},
        {{"--patch-module=", "Main"}, "Error: --patch-module= requires modules to be specified"},
        {{"--enable-native-access=", "Main"}, "Error: --enable-native-access= requires modules to be specified"},
        {{"--module="}, "Error: --module= requires module name"},
        {{"--source=", "Main"}, "Error: --source= requires source version"},
        {{"--source", "17", "-jar", "app.jar"}, "Error: Option -jar is not allowed with --source"},
        {{"--source=17", "-m", "mod"}, "Error: Option -m is not allowed with --source"},
        {{"--source", "17", "--module", "mod"}, "Error: Option --module is not allowed with --source"},
        {{"--source", "17", "--module=mod"}, "Error: Option --module=mod is not allowed with --source"},
        {{"-d"}, "Error: -d requires module name"},
        {{"--describe-module"}, "Error: --describe-module requires module name"},
        {{"@missing", "Main"}, "Error: could not open `missing'"},
        {{"-cp", "@missing", "Main"}, "Error: could not open `missing'"},
        {{"-Dx=1"}, "Error: no main class given: expected a class name, -m <module>[/<class>] or -jar <file>"},
        {{}, "Error: no main class given: expected a class name, -m <module>[/<class>] or -jar <file>"},
        {{"-showversion", "-XshowSettings"},
         "Error: no main class given: expected a class name, -m <module>[/<class>] or -jar <file>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(c.error, parse(c.args).error);
    }
}

// The @file comes after -cp x, so the failing read happens partway through the options. Only
// release 25 uses the "Failed to read" wording.
TEST(CommandLine, AnArgumentFileThatOpensButCannotBeReadGetsTheMessageOfTheRuntimesRelease) {
    const struct {
        int feature;
        std::string error;
    } cases[] = {
        {17, "Error: loading: unreadable"},
        {24, "Error: loading: unreadable"},
        {25, "Error: Failed to read unreadable"},
        {0, "Error: loading: unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        EXPECT_EQ(c.error, parse({"-cp", "x", "@unreadable", "Main"}, std::nullopt, {}, c.feature).error);
    }
}

// "opts" holds a comment, a target and a nested @opts. Trace: -Dz=0, then the first @opts yields
// -cp classes, "-Dk=a b", app.Main, first and @opts. app.Main ends the options, so the nested
// @opts, the second command-line @opts and last all become program arguments, unexpanded.
TEST(CommandLine, ArgumentFilesExpandOnlyAmongTheOptions) {
    const std::map<std::string, std::string> files = {
        {"opts", "-cp classes\n\"-Dk=a b\" # comment\napp.Main first @opts"},
        {"cp", "lib.jar"},
        {"inner", "@opts"},
    };
    const ParsedCommandLine parsed = parse({"-Dz=0", "@opts", "@opts", "last"}, std::nullopt, files);
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ((Options{{"-Dz=0"}, cp("classes"), {"-Dk=a b"}}), parsed.plan.vmOptions);
    EXPECT_EQ("app.Main", parsed.plan.target);
    EXPECT_EQ((Args{"first", "@opts", "@opts", "last"}), parsed.plan.appArgs);

    // A file may hold an option's value; an @ inside a file is never a file.
    const ParsedCommandLine value = parse({"-cp", "@cp", "@inner"}, std::nullopt, files);
    EXPECT_EQ((Options{cp("lib.jar")}), value.plan.vmOptions);
    EXPECT_EQ("@opts", value.plan.target);
}

// For --disable-@files both releases leave @opts unexpanded, so it becomes the target. Only 17
// also keeps the option among the VM options. -disable-@files expands normally and is passed on.
TEST(CommandLine, DisablingArgumentFilesAsTheRuntimesRelease) {
    const std::map<std::string, std::string> files = {{"opts", "-Dk=v"}};
    // Both releases stop expanding; 17 also passes the option on and its JVM refuses it, 25 takes it.
    // The one-dash form expands nothing and goes to the JVM on both.
    const struct {
        Args args;
        int feature;
        Options vmOptions;
        std::string target;
    } cases[] = {
        {{"--disable-@files", "@opts"}, 17, {{"--disable-@files"}}, "@opts"},
        {{"--disable-@files", "@opts"}, 25, {}, "@opts"},
        {{"-disable-@files", "@opts", "Main"}, 17, {{"-disable-@files"}, {"-Dk=v"}}, "Main"},
        {{"-disable-@files", "@opts", "Main"}, 25, {{"-disable-@files"}, {"-Dk=v"}}, "Main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " on " + std::to_string(c.feature));
        const ParsedCommandLine parsed = parse(c.args, std::nullopt, files, c.feature);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.vmOptions, parsed.plan.vmOptions);
        EXPECT_EQ(c.target, parsed.plan.target);
    }
}

// Before release 25, -Xfuture is moved to ignored with a deprecation note. On 25 it goes to the
// JVM with no note.
TEST(CommandLine, XfutureIsDroppedWithAWarningBeforeTheReleaseThatRefusesIt) {
    const struct {
        int feature;
        Args ignored;
        Options vmOptions;
    } cases[] = {
        {17, {"-Xfuture"}, {}},
        {24, {"-Xfuture"}, {}},
        {25, {}, {{"-Xfuture"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        const ParsedCommandLine parsed = parse({"-Xfuture", "Main"}, std::nullopt, {}, c.feature);
        EXPECT_EQ(c.ignored, parsed.plan.ignored);
        EXPECT_EQ(c.vmOptions, parsed.plan.vmOptions);
        // The warning is expected exactly when the option was ignored.
        EXPECT_EQ(c.ignored.empty() ? Args{}
                                    : Args{"Warning: -Xfuture option is deprecated and may be removed in a future "
                                           "release."},
                  parsed.notes);
    }
}

// JDK_JAVA_OPTIONS values come before the command line's, and an @file inside them is expanded.
// The note repeats the raw value verbatim, quotes included. An empty value still gives the note;
// an absent one gives none.
TEST(CommandLine, JdkJavaOptionsComeFirstWithJavasNote) {
    const ParsedCommandLine parsed = parse({"-cp", "b", "Main"}, "-cp a '-Dk=x y' @opts", {{"opts", "-Dfile=1"}});
    EXPECT_EQ((Args{"NOTE: Picked up JDK_JAVA_OPTIONS: -cp a '-Dk=x y' @opts"}), parsed.notes);
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ((Options{cp("a"), {"-Dk=x y"}, {"-Dfile=1"}, cp("b")}), parsed.plan.vmOptions);

    const ParsedCommandLine empty = parse({"Main"}, "");
    EXPECT_EQ((Args{"NOTE: Picked up JDK_JAVA_OPTIONS: "}), empty.notes);
    EXPECT_EQ("", empty.error);
    EXPECT_TRUE(parse({"Main"}).notes.empty());
}

// The variable may not choose a launch mode, a target or a version or help action. "#c" counts as
// a main class because the variable has no comments. A missing option value gets the usual
// command-line message, and an open quote gets its own message.
TEST(CommandLine, JdkJavaOptionsMayNotChooseWhatRuns) {
    const struct {
        const char* value;
        std::string error;
    } cases[] = {
        {"-jar x.jar", "Error: Option -jar is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-m mod", "Error: Option -m is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"--module mod", "Error: Option --module is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"--module=mod", "Error: Option --module=mod is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-Dx=1 --dry-run", "Error: Option --dry-run is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-version", "Error: Option -version is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"--help", "Error: Option --help is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-?", "Error: Option -? is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-X", "Error: Option -X is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"--help-extra", "Error: Option --help-extra is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-fullversion", "Error: Option -fullversion is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"--full-version", "Error: Option --full-version is not allowed in environment variable JDK_JAVA_OPTIONS"},
        {"-Dx=1 Main", "Error: Cannot specify main class in environment variable JDK_JAVA_OPTIONS"},
        {"-Dx=1 #c", "Error: Cannot specify main class in environment variable JDK_JAVA_OPTIONS"},
        {"-Dx=1 -cp", "Error: -cp requires class path specification"},
        {"-Dx=\"open", "Error: Unmatched quote in environment variable JDK_JAVA_OPTIONS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ParsedCommandLine parsed = parse({"-cp", ".", "Main"}, c.value);
        EXPECT_EQ(c.error, parsed.error);
        // The note is produced even when the value is refused.
        EXPECT_EQ((Args{std::string("NOTE: Picked up JDK_JAVA_OPTIONS: ") + c.value}), parsed.notes);
    }
}

// The launcher actions in one line, so that a case states all of them at once.
std::string describe(const LauncherActions& a) {
    static const char* const kFinal[] = {"none", "version", "fullversion", "help", "extrahelp"};
    return std::string("final=") + kFinal[static_cast<int>(a.final)] + (a.finalToStdout ? " to stdout" : "") +
           (a.showVersion ? " showversion" : "") + (a.versionToStdout ? " version-to-stdout" : "") +
           (a.showSettings ? " settings=" + *a.showSettings : "") + (a.listModules ? " list" : "") +
           (a.describeModule ? " describe=" + *a.describeModule : "") + (a.validateModules ? " validate" : "");
}

// Version and help actions end the options, so later arguments, even invalid ones, are not read.
// Earlier options are kept. An action inside an @file counts, and the file's later contents are
// skipped. After a target, action options belong to the program.
TEST(CommandLine, LauncherActionsAsJavaReadsThem) {
    const std::map<std::string, std::string> files = {{"opts", "-Dx=1 -version -Dy=2"}};
    const struct {
        Args args;
        std::string actions;
        Options vmOptions;
        std::string target;
    } cases[] = {
        // The version and help options end the options: nothing after them is read, not even a bad option.
        {{"-Xfoo", "-version", "-bogus", "Main"}, "final=version", {{"-Xfoo"}}, ""},
        {{"--version"}, "final=version to stdout version-to-stdout", {}, ""},
        {{"-fullversion", "Main"}, "final=fullversion", {}, ""},
        {{"--full-version"}, "final=fullversion to stdout", {}, ""},
        {{"-h", "-X"}, "final=help", {}, ""},
        {{"-?"}, "final=help", {}, ""},
        {{"-help"}, "final=help", {}, ""},
        {{"--help", "-version"}, "final=help to stdout", {}, ""},
        {{"-X", "--help"}, "final=extrahelp", {}, ""},
        {{"--help-extra"}, "final=extrahelp to stdout", {}, ""},
        {{"@opts", "Main"}, "final=version", {{"-Dx=1"}}, ""},
        // Any "--" form sends the one version text to standard output.
        {{"--show-version", "-version"}, "final=version showversion version-to-stdout", {}, ""},
        {{"-showversion", "--show-version", "Main"}, "final=none showversion version-to-stdout", {}, "Main"},
        {{"-showversion", "Main", "-version"}, "final=none showversion", {}, "Main"},
        // The last -XshowSettings counts, whole; the others keep the parse going.
        {{"-XshowSettings:vm", "-XshowSettings", "Main"}, "final=none settings=-XshowSettings", {}, "Main"},
        {{"-XshowSettings:bogus", "Main"}, "final=none settings=-XshowSettings:bogus", {}, "Main"},
        // Module listings need no main class; the last module to describe counts.
        {{"--list-modules"}, "final=none list", {}, ""},
        {{"-d", "m", "--describe-module=n", "-Dz=1"}, "final=none describe=n", {{"-Dz=1"}}, ""},
        {{"--describe-module="}, "final=none describe=", {}, ""},
        {{"--validate-modules"}, "final=none validate", {{"-Djdk.module.validation=true"}}, ""},
        {{"Main", "-version", "--list-modules"}, "final=none", {}, "Main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const ParsedCommandLine parsed = parse(c.args, std::nullopt, files);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.actions, describe(parsed.plan.actions));
        EXPECT_EQ(c.vmOptions, parsed.plan.vmOptions);
        EXPECT_EQ(c.target, parsed.plan.target);
    }
}

// Actions that leave the main class alone are accepted from the variable and merged with the
// command line's target.
TEST(CommandLine, JdkJavaOptionsMayHoldTheActionsThatLeaveTheMainClassAlone) {
    const ParsedCommandLine parsed =
        parse({"-cp", ".", "Main"}, "-showversion --list-modules -XshowSettings:vm --validate-modules");
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ("final=none showversion settings=-XshowSettings:vm list validate", describe(parsed.plan.actions));
    EXPECT_EQ("Main", parsed.plan.target);
}

// A size is digits with an optional single k, m or g suffix in either case. Empty text, a bare
// suffix, "mb", a sign, an unknown suffix and overflow all give nullopt. 17179869184 is 2^34, so
// times 2^30 it is 2^64, one more than uint64 holds.
TEST(CommandLine, MemorySizesAsXssReadsThem) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"1024", 1024},
        {"512k", 512 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"1g", 1024ull * 1024 * 1024},
        {"0", 0},
        {"", std::nullopt},
        {"m", std::nullopt},
        {"1mb", std::nullopt},
        {"-1k", std::nullopt},
        {"1x", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.bytes, parseMemorySize(c.text));
    }
}

// The class path property comes from -cp where -cp appears, otherwise it goes first, taken from
// the variable or defaulting to ".". -jar drops any class path and uses the jar unbracketed.
// sun.java.command joins the target and program arguments with spaces, and the launcher property
// always comes last.
TEST(CommandLine, JvmOptionsPlaceTheClassPathAndTheLaunchPropertiesAsJavaDoes) {
    const struct {
        Args args;
        std::optional<std::string> classPathVariable;
        Args expected;
    } cases[] = {
        {{"-Dx=1", "app.Main", "a b", "c"},
         std::nullopt,
         {"-Djava.class.path=[.]", "-Dx=1", "-Dsun.java.command=app.Main a b c", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"app.Main"},
         "env/*",
         {"-Djava.class.path=[env/*]", "-Dsun.java.command=app.Main", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-Djava.class.path=/user", "-cp", "lib/*", "app.Main"},
         "ignored",
         {"-Djava.class.path=/user", "-Djava.class.path=[lib/*]", "-Dsun.java.command=app.Main",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-p", "mods", "-m", "mod", "x"},
         std::nullopt,
         {"-Djava.class.path=[]", "--module-path=mods", "-Djdk.module.main=mod", "-Dsun.java.command=mod x",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        // The main class is recorded later, once the JVM has listed its settings.
        {{"-m", "mod/pkg.Main"},
         "cp",
         {"-Djava.class.path=[cp]", "-Djdk.module.main=mod", "-Dsun.java.command=mod/pkg.Main",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        // With nothing to launch there is no command, and no "." for a class path.
        {{"-version"}, std::nullopt, {"-Djava.class.path=[]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"--list-modules"}, "env", {"-Djava.class.path=[env]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-cp", "lib", "-help", "app.Main"},
         std::nullopt,
         {"-Djava.class.path=[lib]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"--list-modules", "app.Main", "x"},
         std::nullopt,
         {"-Djava.class.path=[.]", "-Dsun.java.command=app.Main x", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-cp", "gone", "-Dx=1", "-jar", "app.jar", "-v"},
         "gone too",
         {"-Dx=1", "-Djava.class.path=app.jar", "-Dsun.java.command=app.jar -v", "-Dsun.java.launcher=SUN_STANDARD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ParsedCommandLine parsed = parse(c.args);
        ASSERT_EQ("", parsed.error);
        EXPECT_EQ(c.expected, jvmOptions(parsed.plan, c.classPathVariable, bracketed));
    }
    // The user's own sun.java.command loses, as with `java`.
    const auto options = jvmOptions(parse({"-Dsun.java.command=mine", "Main"}).plan, std::nullopt, identity);
    EXPECT_EQ("-Dsun.java.command=Main", options[options.size() - 2]);
}

// With --source, any main class is a source file: the compiler's launcher, chosen by release,
// becomes the target, the file leads the program arguments, and the source property sits where
// --source was. There is no "." class path, and --add-modules=ALL-DEFAULT is added.
TEST(CommandLine, SourceFileProgramsRunTheCompilersLauncherWithTheFileFirst) {
    constexpr const char* kLauncher17 = "jdk.compiler/com.sun.tools.javac.launcher.Main";
    constexpr const char* kLauncher25 = "jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher";
    const struct {
        Args args;
        int feature;
        LaunchMode mode;
        std::string target;
        Args appArgs;
        Args jvm;
    } cases[] = {
        // --source makes any main class a source file, whether it exists or not, with no "." class path.
        {{"-Dx=1", "--source", "17", "Hello.java", "a b"},
         17,
         LaunchMode::Source,
         kLauncher17,
         {"Hello.java", "a b"},
         {"-Djava.class.path=[]", "-Dx=1", "-Djdk.internal.javac.source=17", "--add-modules=ALL-DEFAULT",
          "-Dsun.java.command=" + std::string(kLauncher17) + " Hello.java a b", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"--source=21", "-cp", "lib", "app.Main"},
         25,
         LaunchMode::Source,
         kLauncher25,
         {"app.Main"},
         {"-Djdk.internal.javac.source=21", "-Djava.class.path=[lib]", "--add-modules=ALL-DEFAULT",
          "-Dsun.java.command=" + std::string(kLauncher25) + " app.Main", "-Dsun.java.launcher=SUN_STANDARD"}},
        // Without --source, a main class ending in .java is a source file only when it is there.
        {{"Hello.java", "x"},
         25,
         LaunchMode::Source,
         kLauncher25,
         {"Hello.java", "x"},
         {"-Djava.class.path=[.]", "--add-modules=ALL-DEFAULT",
          "-Dsun.java.command=" + std::string(kLauncher25) + " Hello.java x", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"Missing.java"},
         17,
         LaunchMode::MainClass,
         "Missing.java",
         {},
         {"-Djava.class.path=[.]", "-Dsun.java.command=Missing.java", "-Dsun.java.launcher=SUN_STANDARD"}},
        // After the main class, --source is the program's.
        {{"Main", "--source", "17"},
         17,
         LaunchMode::MainClass,
         "Main",
         {"--source", "17"},
         {"-Djava.class.path=[.]", "-Dsun.java.command=Main --source 17", "-Dsun.java.launcher=SUN_STANDARD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " on " + std::to_string(c.feature));
        CommandLineInput input;
        input.args = c.args;
        input.runtimeFeature = c.feature;
        // Only Hello.java exists, so "Missing.java" without --source is treated as an ordinary
        // class name.
        input.exists = [](const std::string& path) { return path == "Hello.java"; };
        const ParsedCommandLine parsed = parseCommandLine(input);
        ASSERT_EQ("", parsed.error);
        EXPECT_EQ(c.mode, parsed.plan.mode);
        EXPECT_EQ(c.target, parsed.plan.target);
        EXPECT_EQ(c.appArgs, parsed.plan.appArgs);
        EXPECT_EQ(c.jvm, jvmOptions(parsed.plan, std::nullopt, bracketed));
    }
}

// --source from the variable makes Prog.java a source program, and it still refuses -m on the
// command line.
TEST(CommandLine, SourceVersionMayComeFromJdkJavaOptions) {
    const ParsedCommandLine parsed = parse({"Prog.java"}, std::string("--source 17"));
    ASSERT_EQ("", parsed.error);
    EXPECT_EQ(LaunchMode::Source, parsed.plan.mode);
    EXPECT_EQ((Options{{"-Djdk.internal.javac.source=17"}}), parsed.plan.vmOptions);
    EXPECT_EQ("Error: Option -m is not allowed with --source", parse({"-m", "mod"}, std::string("--source 17")).error);
}

// Only the first slash splits, so later slashes stay in the class part. With no slash the class
// part is empty.
TEST(CommandLine, ModuleTargetSplitsAtTheFirstSlash) {
    EXPECT_EQ(std::make_pair(std::string("mod"), std::string("")), splitModuleTarget("mod"));
    EXPECT_EQ(std::make_pair(std::string("mod"), std::string("a.B")), splitModuleTarget("mod/a.B"));
    EXPECT_EQ(std::make_pair(std::string("mod"), std::string("a/B")), splitModuleTarget("mod/a/B"));
}

}  // namespace

// Placed in zarn so argument-dependent lookup lets gtest print VmOption values in failure
// messages, marking class path entries.
void PrintTo(const VmOption& option, std::ostream* out) {
    *out << (option.classPath ? "class path " : "") << '"' << option.text << '"';
}

}  // namespace zarn
