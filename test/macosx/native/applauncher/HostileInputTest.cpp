// Hostile and odd inputs to the launcher executable: every one ends in a correct launch, or in
// exactly one line on standard error and exit status 1 — never in a crash, a hang or a launch
// that means something else than the bundle says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "LauncherBundle.h"
#include "LibraryImage.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using launchertest::Bundle;
using launchertest::classPathVector;
using launchertest::kClassPathCfg;
using launchertest::kLib1;
using launchertest::loaderError;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using namespace std::string_literals;

namespace {

// Used both as a line length and as a scale for the larger files below; 1024 * 1024 is 1048576,
// the same number the macro-expansion failure names as its limit.
constexpr std::size_t MiB = std::size_t{1024} * 1024;

// Far longer than any launch takes: an input that makes the launcher wait ends the test with a
// failure instead of holding it up.
constexpr std::chrono::seconds kHangLimit(60);

// `size` random bytes from a fixed seed, all 256 values. No line begins with '[', so the bytes
// hold no section header: under the reader's rules every line is a property line that names no
// known key.
std::string binaryGarbage(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run. A failing case therefore repeats exactly,
    // and the line count that UnusableInputsFailWithOneLine takes from its garbage matches the
    // file it writes.
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        // The low byte of each 32-bit draw spans 0 to 255, so NUL, line feeds and '[' all turn up
        // among the bytes.
        c = static_cast<char>(random() & 0xFF);
    }
    // Second pass: a '[' at the start of the text or right after a line feed becomes ']'. For
    // example, "\n[ab" turns into "\n]ab". The swap keeps the length at exactly `size`.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[' && (i == 0 || text[i - 1] == '\n')) {
            text[i] = ']';
        }
    }
    return text;
}

// Takes `a` by value and returns it extended. Nested calls can then build an expected argument
// vector from parts without changing the callers' vectors.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Checks a successful run from both sides. The process exits 0 with no signal and prints nothing,
// and the stub runtime's record shows one call with exactly `expectedArgs`. ASSERT on `called`
// ends this helper before it compares the contract and arguments of a call that did not happen.
void expectLaunch(const Bundle& bundle, const ProcessResult& result, const std::vector<std::string>& expectedArgs) {
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("", result.out);
    const launchertest::Record record = bundle.record();
    ASSERT_TRUE(record.called);
    EXPECT_TRUE(record.contractOk);
    EXPECT_EQ(expectedArgs, record.args);
}

// The failure shape that every error case shares: status 1 and no signal. Standard error holds
// `message` plus one line feed and nothing more, standard output is empty, and the runtime is
// never called.
void expectOneLineFailure(const Bundle& bundle, const ProcessResult& result, const std::string& message) {
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(message + "\n", result.err);
    EXPECT_EQ("", result.out);
    EXPECT_FALSE(bundle.record().called);
}

/// What the launcher reports for a runtime library that cannot be loaded.
std::string unloadableLibraryMessage(const std::string& path) {
    const std::string content = testsupport::readFile(path);
    // `needed` is the end of the file's loadable segments, as testsupport::loadableEnd reads it
    // from the content now on disk.
    const std::uint64_t needed = testsupport::loadableEnd(content);
    // Where the loader would fault on a file that ends inside its segments (the test process must
    // not ask it), the launcher checks the file itself first.
    if (needed > content.size()) {
        // This branch covers a file cut short of its segments, such as a copy holding half of
        // them. The expected text comes from the launcher's own size check and names both the
        // needed and the actual byte counts.
        return "dlopen(" + path + ") failed. Error: " + path + ": file too short: its segments need " +
               std::to_string(needed) + " bytes, it has " + std::to_string(content.size());
    }
    // Otherwise the launcher passes on the loader's own error, which loaderError produces for the
    // same path.
    return "dlopen(" + path + ") failed. Error: " + loaderError(path);
}

}  // namespace

// Each case must still launch, with exactly the arguments held by the readable parts of its file.
// Unreadable or unknown lines drop out without an error.
TEST(HostileInputTest, OddConfigurationFilesLaunchWithWhatTheyHold) {
    const std::string big(MiB, 'x');
    struct Case {
        const char* name;
        std::string cfg;
        std::vector<std::string> argsAfterAppPath;  // the vector is: executable, app-path property, these
        // Arguments that come before the app-path property in the vector, such as the java-options
        // value in the 1 MiB case.
        std::vector<std::string> argsBeforeAppPath = {};
    };
    // The NUL case needs the std::string literal suffix, since a plain char array would end at the
    // first NUL. "[Application\0]" is not the Application section and "app.main\0class" is not the
    // main class key, so only the last app.mainclass=Main counts. In the 1 MiB case, the header
    // named by `big` is not ArgOptions, so arguments=dropped is not taken.
    const Case cases[] = {
        {"empty", "", {}},
        {"binary garbage", binaryGarbage(std::size_t{256} * 1024, 1), {}},
        {"binary garbage between real lines",
         "[Application]\napp.mainclass=Main\n" + binaryGarbage(std::size_t{256} * 1024, 2) +
             "\n[ArgOptions]\narguments=after",
         {"Main", "after"}},
        {"NUL bytes in a header, a key and a comment",
         "[Application\0]\napp.mainclass=Hidden\n[Application]\napp.main\0class=Hidden\n;\0\napp.mainclass=Main\n"s,
         {"Main"}},
        {"lines of 1 MiB",
         "; " + big + "\n[JavaOptions]\nunknown.key=" + big + "\njava-options=-Dbig=" + big +
             "\n[ArgOptions]\narguments=" + big + "\n[" + big + "]\narguments=dropped\n",
         {big},
         {"-Dbig=" + big}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle per case, so each record and configuration belongs to that case alone.
        Bundle bundle;
        bundle.cfg(c.cfg).runtime();
        const std::string exe = bundle.executable();
        // Expected order: the executable, then argsBeforeAppPath, then the app-path property, then
        // argsAfterAppPath. For the empty file this is just {exe, "-Dcorvane.app-path=" + exe}.
        expectLaunch(
            bundle, bundle.run(),
            concat(concat(concat({exe}, c.argsBeforeAppPath), {"-Dcorvane.app-path=" + exe}), c.argsAfterAppPath));
    }
}

TEST(HostileInputTest, FiftyMegabyteConfigurationIsReadToTheEnd) {
    // Mostly lines that store nothing, every thousandth one an option, and the main class set
    // again in the very last lines, which have no final line feed.
    Bundle bundle;
    // The main class First set here is set again by the section repeated at the very end.
    // Expecting Last therefore shows the file was read to its last line.
    std::string cfg = "[Application]\napp.mainclass=First\n[JavaOptions]\n";
    std::vector<std::string> options;
    // `i` numbers the generated lines. The loop ends once the text reaches 50 MiB, so the number
    // of options follows from the filler lengths.
    for (std::size_t i = 0; cfg.size() < 50 * MiB; ++i) {
        // Checked first, so i = 999, 1999 and so on become options even where i % 3 would pick a
        // filler. Each option is also kept in `options`, in file order.
        if (i % 1000 == 999) {
            options.push_back("-Dn" + std::to_string(i) + "=v");
            cfg += "java-options=" + options.back() + "\n";
        } else if (i % 3 == 0) {
            cfg += "; comment " + std::to_string(i) + " with some more text in it\n";
        } else if (i % 3 == 1) {
            cfg += "unknown.key" + std::to_string(i) + "=value that nobody reads\n";
        } else {
            // In the file this reads java-options\=escaped. The backslash before '=' keeps the key
            // from being java-options, so nothing is added to `options`. The extra line feed adds
            // an empty line.
            cfg += "java-options\\=escaped=is an unknown key\n\n";
        }
    }
    // Ends without a line feed, so the last line must be taken as it stands.
    cfg += "[Application]\napp.mainclass=Last";
    bundle.cfg(cfg).runtime();
    const std::string exe = bundle.executable();
    // All collected options, in file order, sit between the executable and the app-path property;
    // the main class comes last.
    expectLaunch(bundle, bundle.run(), concat(concat({exe}, options), {"-Dcorvane.app-path=" + exe, "Last"}));
}

TEST(HostileInputTest, UnusableInputsFailWithOneLine) {
    struct Case {
        const char* name;
        std::function<void(Bundle&)> setUp;
        std::function<std::string(const Bundle&)> message;
        // Passed as the second Bundle argument; only the $ROOTDIR case sets it.
        const char* bundleParent = "";
    };
    // Garbage up to a header that never closes: the error names the header's line.
    const std::string garbage = binaryGarbage(std::size_t{64} * 1024, 3);
    // Dropping every ']' and line feed leaves text that, after the "\n[" written before it, never
    // closes its header and runs to the end of the file.
    std::string unclosed = binaryGarbage(4096, 4);
    unclosed.erase(std::remove_if(unclosed.begin(), unclosed.end(), [](char c) { return c == ']' || c == '\n'; }),
                   unclosed.end());
    const std::string headerLine = std::to_string(std::count(garbage.begin(), garbage.end(), '\n') + 2);
    // The real stub library's bytes, which the library cases below cut to shorter lengths.
    const std::string stub = testsupport::readFile(CORVANE_TEST_STUB_ZARN);

    const Case cases[] = {
        {"NUL byte inside a stored value",
         [](Bundle& b) { b.cfg("[JavaOptions]\njava-options=-Da=b\0-Dc=d\n"s).runtime(); },
         [](const Bundle& b) {
             return "Error parsing [" + b.cfgPath() + "] file at 2: NUL character in the value of \"java-options\"";
         }},
        {"binary garbage with a header that never closes",
         [&](Bundle& b) { b.cfg(garbage + "\n[" + unclosed).runtime(); },
         [&](const Bundle& b) {
             return "Error parsing [" + b.cfgPath() + "] file at " + headerLine + ": Missing ']' character";
         }},
        {"a value of 1 MiB that a macro makes longer",
         [](Bundle& b) { b.cfg("[JavaOptions]\njava-options=-Dx=$APPDIR" + std::string(MiB, 'x') + "\n").runtime(); },
         [](const Bundle&) {
             // The quoted start is the first 64 bytes of the value: the 11 of "-Dx=$APPDIR"
             // followed by 53 x.
             return "Macro expansion makes the value of property \"java-options\" starting with \"-Dx=$APPDIR" +
                    std::string(53, 'x') + "\" longer than 1048576 bytes";
         }},
        {"bundle below a directory named after a macro", [](Bundle& b) { b.cfg(kClassPathCfg).runtime(); },
         [](const Bundle&) {
             // The bundle sits below a directory literally named $ROOTDIR. Expanding $APPDIR
             // brings that name back into the value as a new macro, and the expected message says
             // expansion does not end.
             return "Macro expansion does not end in the value of property \"app.classpath\" starting with "
                    "\"$APPDIR/app.jar\"";
         },
         "$ROOTDIR"},
        {"runtime library cut in the middle of what is loaded",
         [&](Bundle& b) {
             // No runtime() call here: the runtime library path holds only the cut copy written
             // next.
             b.cfg(kClassPathCfg);
             // Half of the loadable end, so the file ends inside the span its segments need.
             testsupport::writeFile(b.path(kLib1), stub.substr(0, testsupport::loadableEnd(stub) / 2));
         },
         [](const Bundle& b) { return unloadableLibraryMessage(b.path(kLib1)); }},
        {"runtime library cut after its first 64 bytes",
         [&](Bundle& b) {
             b.cfg(kClassPathCfg);
             // Only the first 64 bytes of the stub remain.
             testsupport::writeFile(b.path(kLib1), stub.substr(0, 64));
         },
         [](const Bundle& b) { return unloadableLibraryMessage(b.path(kLib1)); }},
        {"runtime library empty",
         [](Bundle& b) {
             b.cfg(kClassPathCfg);
             // A zero-length file at the library path.
             testsupport::writeFile(b.path(kLib1), "");
         },
         [](const Bundle& b) { return unloadableLibraryMessage(b.path(kLib1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the bundle name Demo; only the macro case gives a parent directory.
        Bundle bundle("Demo", c.bundleParent);
        c.setUp(bundle);
        // The message is built after setUp, because it depends on the paths of this case's bundle.
        expectOneLineFailure(bundle, bundle.run(), c.message(bundle));
    }
}

TEST(HostileInputTest, PackageFileThatCannotNameADirectoryIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(Bundle&)> setUp;
    };
    // Either entry leaves .package unusable as a package name, and the launch must still go ahead
    // from the bundle's own file.
    const Case cases[] = {
        {"a directory", [](Bundle& b) { testsupport::makeDirs(b.appDir() + "/.package"); }},
        // The part in front of the NUL names a directory that exists: it must not be taken for it.
        {"a name with a NUL byte", [](Bundle& b) { b.package("pkg\0/Demo.cfg\n"s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime();
        c.setUp(bundle);
        const testsupport::TempDir home;
        // A per-user file under pkg would launch U. Because the expected arguments are the
        // bundle's own, neither a .package directory nor the text before the NUL may lead the
        // launcher to this file.
        testsupport::writeFile(home / "Library/Application Support/pkg/Demo.cfg", "[Application]\napp.mainclass=U\n");
        ProcessOptions options;
        // HOME points at the temporary home, so the per-user file would be found if pkg were taken
        // as the package name.
        options.env["HOME"] = home.path();
        expectLaunch(bundle, bundle.run({}, options), classPathVector(bundle, {"first", "second arg"}));
    }
}

TEST(HostileInputTest, InputsThatAreNoRegularFilesFailWithOneLine) {
    // Where the odd entry stands; the bundle is complete but for it.
    enum class Role { Cfg, Package, UserCfg, Library };
    // Maps each role to the entry that the case replaces. Role::Library breaks out of the switch
    // to the return after it, so every role yields a path.
    const auto pathOf = [](const Bundle& b, Role role) {
        switch (role) {
            case Role::Cfg:
                return b.cfgPath();
            case Role::Package:
                return b.appDir() + "/.package";
            case Role::UserCfg:
                // Lies under the HOME set for the run and under the package name pkg written for
                // this role.
                return b.tmp / "home/Library/Application Support/pkg/Demo.cfg";
            case Role::Library:
                break;
        }
        return b.path(kLib1);
    };
    using Make = std::function<void(const Bundle&, const std::string&)>;
    const Make fifo = [](const Bundle&, const std::string& path) { testsupport::makeFifo(path); };
    // Creates the link's parent directories first, so the link can be made where those directories
    // are not yet there.
    const auto linkTo = [](const std::string& target) -> Make {
        return [target](const Bundle&, const std::string& path) {
            testsupport::makeDirs(fs::path(path).parent_path());
            fs::create_symlink(target, path);
        };
    };
    // The FIFO lives in the bundle's temporary area, outside the bundle. The entry is a link to
    // it, so a check that looked only at the link would miss the FIFO.
    const Make linkToFifo = [&](const Bundle& b, const std::string& path) {
        testsupport::makeFifo(b.tmp / "fifo");
        linkTo(b.tmp / "fifo")(b, path);
    };
    const Make linkToDirectory = [&](const Bundle& b, const std::string& path) {
        testsupport::makeDirs(b.tmp / "dir");
        linkTo(b.tmp / "dir")(b, path);
    };
    using Message = std::function<std::string(const std::string&)>;
    const auto openError = [](const std::string& reason) -> Message {
        return [reason](const std::string& path) { return "Error opening \"" + path + "\" file: " + reason; };
    };
    // The message for a configuration, package or per-user entry that is not a regular file.
    const Message notRegular = openError("Not a regular file");
    const Message libraryNotRegular = [](const std::string& path) {
        return "dlopen(" + path + ") failed. Error: " + path + ": Not a regular file";
    };
    // `role` picks where the entry goes, and `entry` names it in the trace. `make` creates the
    // entry at the path, and `message` builds the expected error from that path.
    struct Case {
        Role role;
        const char* entry;
        Make make;
        Message message;
    };
    // The child's standard input is /dev/null, so /dev/stdin is a device too.
    const Case cases[] = {
        {Role::Cfg, "a FIFO", fifo, notRegular},
        {Role::Cfg, "a link to a FIFO", linkToFifo, notRegular},
        {Role::Cfg, "a link to /dev/zero", linkTo("/dev/zero"), notRegular},
        {Role::Cfg, "a link to /dev/stdin", linkTo("/dev/stdin"), notRegular},
        // A socket cannot be opened at all; the system says why.
        {Role::Cfg, "a socket", [](const Bundle&, const std::string& path) { testsupport::makeSocket(path); },
         openError(std::strerror(ENXIO))},
        {Role::Cfg, "a directory", [](const Bundle&, const std::string& path) { testsupport::makeDirs(path); },
         [](const std::string& path) {
             return "Failed to read \"" + path + "\" file up to the end: " + std::strerror(EISDIR);
         }},
        {Role::Package, "a FIFO", fifo, notRegular},
        {Role::Package, "a link to /dev/zero", linkTo("/dev/zero"), notRegular},
        {Role::UserCfg, "a FIFO", fifo, notRegular},
        {Role::Library, "a FIFO", fifo, libraryNotRegular},
        {Role::Library, "a link to a FIFO", linkToFifo, libraryNotRegular},
        {Role::Library, "a link to /dev/zero", linkTo("/dev/zero"), libraryNotRegular},
        {Role::Library, "a link to a directory", linkToDirectory,
         [](const std::string& path) { return "dlopen(" + path + ") failed. Error: " + loaderError(path); }},
    };
    // Indexed by the Role value, so the names must stay in the enum's order.
    const char* const roleNames[] = {"cfg", ".package", "per-user cfg", "runtime library"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(roleNames[static_cast<int>(c.role)]) + " " + c.entry);
        Bundle bundle;
        // For the Cfg role, the odd entry is the configuration file itself, made by c.make. Every
        // other role needs a valid bundle configuration.
        if (c.role != Role::Cfg) {
            bundle.cfg(kClassPathCfg);
        }
        // Package and UserCfg cases need the runtime so the run gets past them. For the Library
        // role, the library is the odd entry. The Cfg role's expected message is its configuration
        // error alone.
        if (c.role == Role::Package) {
            bundle.runtime();
        }
        if (c.role == Role::UserCfg) {
            // Package name pkg, so the launcher looks for the per-user file at the path that
            // pathOf gives for UserCfg.
            bundle.runtime().package("pkg\n");
        }
        const std::string path = pathOf(bundle, c.role);
        c.make(bundle, path);
        ProcessOptions options;
        // Every run gets a HOME under the bundle's temporary area, the same area the UserCfg path
        // lies in.
        options.env["HOME"] = bundle.tmp / "home";
        // Opening a FIFO for reading can block until a writer appears, and /dev/zero never ends.
        // The time limit turns a launcher that waits into a failed check instead of a stuck test.
        options.timeout = kHangLimit;
        const ProcessResult result = bundle.run({}, options);
        // Checked before the message, so a run that timed out is reported as such.
        EXPECT_FALSE(result.timedOut);
        expectOneLineFailure(bundle, result, c.message(path));
    }
}

TEST(HostileInputTest, ConfigurationFileSizeIsBounded) {
    // Comment lines fill the file up to `size` bytes.
    const auto cfgOfSize = [](std::size_t size) {
        // The header and main class take 33 bytes. Each comment line below takes 100: "; ", then
        // 97 c, then a line feed.
        std::string cfg = "[Application]\napp.mainclass=Main\n";
        const std::string comment = "; " + std::string(97, 'c') + "\n";
        // Adds whole comment lines while another still fits, then pads with c up to size - 1 and
        // ends with a line feed. For size 1000, the comments bring the text to 933 bytes, the pad
        // adds 66, and the final line feed makes 1000.
        while (cfg.size() + comment.size() < size) {
            cfg += comment;
        }
        cfg.resize(size - 1, 'c');
        return cfg + "\n";
    };
    // Tail of the expected message. It names CfgFile::maxFileSize, the same limit the cases below
    // size their files against.
    const std::string tooLarge =
        "file up to the end: it is larger than " + std::to_string(CfgFile::maxFileSize) + " bytes";
    struct Case {
        const char* name;
        std::function<void(Bundle&)> setUp;
        bool launches;
    };
    // Exactly the limit launches and one byte more fails. The third case is a single line longer
    // than the limit.
    const Case cases[] = {
        {"exactly the limit", [&](Bundle& b) { b.cfg(cfgOfSize(CfgFile::maxFileSize)); }, true},
        {"one byte over", [&](Bundle& b) { b.cfg(cfgOfSize(CfgFile::maxFileSize + 1)); }, false},
        {"one line over the limit",
         [](Bundle& b) { b.cfg("[Application]\napp.mainclass=" + std::string(CfgFile::maxFileSize, 'M')); }, false},
        {"sparse file of 1 TiB",
         [](Bundle& b) {
             b.cfg("[Application]\napp.mainclass=Main\n");
             // Extends the file with zeros to 2^40 bytes. The size check must reject it while the
             // run stays within the time limit.
             fs::resize_file(b.cfgPath(), std::uintmax_t{1} << 40);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.runtime();
        c.setUp(bundle);
        ProcessOptions options;
        options.timeout = kHangLimit;
        const ProcessResult result = bundle.run({}, options);
        EXPECT_FALSE(result.timedOut);
        const std::string exe = bundle.executable();
        if (c.launches) {
            expectLaunch(bundle, result, {exe, "-Dcorvane.app-path=" + exe, "Main"});
        } else {
            // The same message for all three rejected cases.
            expectOneLineFailure(bundle, result, "Failed to read \"" + bundle.cfgPath() + "\" " + tooLarge);
        }
    }
}

TEST(HostileInputTest, PackageFirstLineLongerThanAnyPathIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(Bundle&)> setUp;
    };
    // Neither first line can name a package, so the launch must use the bundle's own
    // configuration.
    const Case cases[] = {
        {"8 MiB without a line feed", [](Bundle& b) { b.package(std::string(8 * MiB, 'p')); }},
        {"sparse file of 1 TiB",
         [](Bundle& b) {
             b.package("pkg");
             // Grows .package to 1 TiB after the three bytes of pkg, with no line feed anywhere.
             fs::resize_file(b.appDir() + "/.package", std::uintmax_t{1} << 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime();
        c.setUp(bundle);
        ProcessOptions options;
        // No per-user file exists under this HOME. The time limit is what guards against a
        // launcher reading the whole file.
        options.env["HOME"] = bundle.tmp / "home";
        options.timeout = kHangLimit;
        const ProcessResult result = bundle.run({}, options);
        EXPECT_FALSE(result.timedOut);
        expectLaunch(bundle, result, classPathVector(bundle, {"first", "second arg"}));
    }
}

TEST(HostileInputTest, HomeThatIsNotAnAbsolutePathCountsAsNoHome) {
    // Every HOME below, taken relative to the current directory, would find this per-user cfg.
    const testsupport::TempDir cwd;
    // "~" is an ordinary directory name here and nothing expands it, so it gets its own per-user
    // file like the others.
    for (const char* home : {".", "relative", "./relative", "~"}) {
        testsupport::writeFile(cwd / (std::string(home) + "/Library/Application Support/pkg/Demo.cfg"),
                               "[Application]\napp.mainclass=UserMain\n");
    }
    struct Case {
        const char* home;
        bool warned;  // an empty HOME stands for none without a word
    };
    // Each non-empty relative HOME draws the warning; an empty one does not.
    const Case cases[] = {{".", true}, {"relative", true}, {"./relative", true}, {"~", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("HOME=") + c.home);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime().package("pkg\n");
        ProcessOptions options;
        options.env["HOME"] = c.home;
        // From this current directory, each relative HOME would resolve to one of the per-user
        // files written above.
        options.cwd = cwd.path();
        // The bundle's own arguments, not UserMain, show that no relative HOME was used.
        expectLaunch(bundle, bundle.run({}, options), classPathVector(bundle, {"first", "second arg"}));

        // A second run with debug output, made only to collect the warning line.
        const std::vector<std::string> debug = launchertest::lines(bundle.runWithDebug({}, options).err);
        const std::string warning = "[WARNING] MacLauncher.cpp:80: HOME ignored. \"" + std::string(c.home) +
                                    "\" is not an absolute path; no per-user launcher config file";
        // The warning must appear in exactly the cases marked warned.
        EXPECT_EQ(c.warned, std::find(debug.begin(), debug.end(), warning) != debug.end());
    }
}

TEST(HostileInputTest, BundlePathsWithSpecialCharacters) {
    struct Case {
        const char* name;
        std::string bundleName;
        std::string parent;
    };
    // The cases cover quotes, format directives, non-ASCII text, white space and shell-like
    // characters in the bundle name and the directories above it. Each launch must hand over the
    // paths unchanged.
    const Case cases[] = {
        {"quotes", "Demo \"double\" 'single' `back`", ""},
        {"percent signs", "100% %s %n %%", "%d%x"},
        {"non-ASCII", "Ωμέγα 日本語 🚀", "naïve café"},
        {"spaces, tab and line feed", " lead  and trail ", "tab\there/line\nfeed"},
        {"backslash and dollar above the bundle", "Demo", "back\\slash $HOME $5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle(c.bundleName, c.parent);
        bundle.cfg(kClassPathCfg).runtime();
        // "%n" appears as a program argument too, and must arrive as plain text.
        expectLaunch(bundle, bundle.run({"ärg", "%n"}), classPathVector(bundle, {"ärg", "%n"}));
    }
}

TEST(HostileInputTest, CurrentDirectoryDeeperThan1024Bytes) {
    std::string deep;
    // Each component is 200 d plus a slash, 201 bytes. After five components the string is 1005
    // bytes, still at most 1100, so a sixth makes 1206; dropping the final slash leaves 1205.
    while (deep.size() <= 1100) {
        deep += std::string(200, 'd') + "/";
    }
    deep.pop_back();
    Bundle deepBundle("Demo", deep);
    deepBundle.cfg(kClassPathCfg).runtime();
    const std::string deepDir = deepBundle.tmp / deep;
    // The current directory must be longer than 1024 bytes for the last case to fail.
    ASSERT_GT(deepDir.size(), 1024u);
    Bundle shallowBundle;
    shallowBundle.cfg(kClassPathCfg).runtime();

    ProcessOptions options;
    options.cwd = deepDir;
    {
        SCOPED_TRACE("bundle elsewhere, started by its absolute path");
        // An absolute start path needs no current directory, so a deep one does not matter.
        expectLaunch(shallowBundle, shallowBundle.run({"x"}, options), classPathVector(shallowBundle, {"x"}));
    }
    {
        SCOPED_TRACE("bundle in the deep directory, started by its absolute path");
        expectLaunch(deepBundle, deepBundle.run({"x"}, options), classPathVector(deepBundle, {"x"}));
    }
    {
        // The executable's path is relative and the current directory cannot be read into the
        // 1024 bytes that the launcher gives it.
        SCOPED_TRACE("bundle in the deep directory, started by a relative path");
        expectOneLineFailure(deepBundle, deepBundle.run({"x"}, options, "Demo.app/Contents/MacOS/Demo"),
                             "getcwd() failed. Error: "s + std::strerror(ERANGE));
    }
}

TEST(HostileInputTest, ProgramArgumentsReachTheRuntimeUnchanged) {
    std::vector<std::string> everyByte;
    std::string all;
    // Bytes 1 to 255, each as its own argument. Byte 0 is left out, because an argument string
    // ends at NUL.
    for (int b = 1; b <= 255; ++b) {
        everyByte.emplace_back(1, static_cast<char>(b));
        all += static_cast<char>(b);
    }
    // One argument holding all 255 bytes together.
    everyByte.push_back(all);
    // "-psn" followed by byte 1, not '_'. It does not start with -psn_, so it must be passed on.
    everyByte.push_back("-psn" + all);
    std::vector<std::string> tenThousand;
    tenThousand.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        // Ten thousand distinct arguments of varying length: i % 37 adds 0 to 36 plus signs.
        tenThousand.push_back("argument-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '+'));
    }
    struct Case {
        const char* name;
        // A reference to everyByte or tenThousand, both of which outlive the loop.
        const std::vector<std::string>& args;
        const char* reenter;
    };
    const Case cases[] = {
        {"every byte value, first entry", everyByte, "0"},
        {"every byte value, later entry of main", everyByte, "1"},
        {"ten thousand arguments, first entry", tenThousand, "0"},
        {"ten thousand arguments, later entry of main", tenThousand, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        bundle.cfg(kClassPathCfg).runtime();
        ProcessOptions options;
        // Selects the first entry ("0") or a later entry of main ("1"), as the case names say.
        options.env["STUBZARN_REENTER"] = c.reenter;
        expectLaunch(bundle, bundle.run(c.args, options), classPathVector(bundle, c.args));
    }
}
