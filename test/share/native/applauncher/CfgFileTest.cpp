/*
 * Tests the config reader. Text is parsed line by line into known sections, and each section maps
 * known property names to their values in file order. Results are compared whole through dump, and
 * every parse case runs both through load from a file and through parse from a stream, so both
 * paths must follow the same rules. Errors are checked twice, once as the located what() text and
 * once as the raw message. Later tests cover lookup of absent sections, replacing values, joining
 * lists, and macro expansion, which returns a new object and must end within a pass bound and a
 * length limit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;
using namespace std::string_literals;

// Everything a CfgFile holds, by name, so that whole results compare and print readably.
using Dump = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// dump visits only the sections in this list, so the content of a section left out would go
// unchecked.
const CfgFile::SectionName allSections[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions, SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

// dump flags any stored key that is not in this list, so a new property constant must be added
// here as well.
const CfgFile::PropertyName allProperties[] = {
    PropertyName::version,   PropertyName::mainjar,    PropertyName::mainmodule,  PropertyName::mainclass,
    PropertyName::classpath, PropertyName::modulepath, PropertyName::runtime,     PropertyName::splash,
    PropertyName::memory,    PropertyName::arguments,  PropertyName::javaOptions,
};

// Builds the nested map by probing each known section for each known property. It also checks two
// rules the parser must keep: no other key was stored, and a section with no stored keys is the
// same shared empty set that an unknown section name returns.
Dump dump(const CfgFile& cfg) {
    Dump result;
    for (const auto& section : allSections) {
        const CfgFile::Properties& props = cfg.getProperties(section);
        // Nothing but the known constants may ever become a key.
        std::size_t known = 0;
        for (const auto& property : allProperties) {
            const auto found = props.find(property);
            if (found != props.end()) {
                // The value list is copied into the result, so the dump does not refer back into
                // cfg.
                result[section.name()][property.name()] = found->second;
                ++known;
            }
        }
        EXPECT_EQ(props.size(), known) << "unexpected key in section " << section.name();
        // A section that stores nothing must be absent, not present and empty.
        if (props.empty()) {
            EXPECT_EQ(&props, &cfg.getProperties(CfgFile::SectionName("No such section")))
                << "empty section " << section.name();
        }
    }
    return result;
}

// Each test gets a fresh temporary directory, and cfgPath is declared after dir so that dir is
// already built when the path is formed from it.
class CfgFileTest : public ::testing::Test {
protected:
    // Every call writes to the same path, so a later call replaces the file written by an earlier
    // one.
    CfgFile loadText(const std::string& text) {
        writeFile(cfgPath, text);
        return CfgFile::load(cfgPath);
    }

    TempDir dir;
    const std::string cfgPath = dir / "Sample.cfg";
};

// One parsing rule: the input text and the whole expected dump, keyed by the text names of
// sections and properties.
struct ParseCase {
    const char* name;
    std::string text;
    Dump expected;
};

TEST_F(CfgFileTest, ReadsEveryLineKindByTheFormatRules) {
    // Cases holding NUL bytes use the s suffix, since a plain literal would end the std::string at
    // the first NUL. As an example, " [JavaOptions]" with a leading blank is not a header but an
    // unknown property line, so Application stays open and app.mainclass=Main is stored there.
    const ParseCase cases[] = {
        {"empty file", "", {}},
        {"only blank and comment lines", "\n; comment\n\n;[Application]\n", {}},
        {"complete file",
         "[Application]\n"
         "app.version=1.0\n"
         "app.mainjar=$APPDIR/main.jar\n"
         "app.mainmodule=com.example/com.example.Main\n"
         "app.mainclass=com.example.Main\n"
         "app.classpath=$APPDIR/a.jar\n"
         "app.modulepath=$APPDIR/mods\n"
         "app.runtime=$ROOTDIR/runtime\n"
         "app.splash=$APPDIR/splash.png\n"
         "app.memory=auto\n"
         "\n"
         "[JavaOptions]\n"
         "java-options=-Xmx1g\n"
         "[AppCDSJavaOptions]\n"
         "java-options=-Xshare:auto\n"
         "[AppCDSGenerateCacheJavaOptions]\n"
         "java-options=-Xshare:dump\n"
         "[ArgOptions]\n"
         "arguments=--verbose\n",
         {{"Application",
           {{"app.version", {"1.0"}},
            {"app.mainjar", {"$APPDIR/main.jar"}},
            {"app.mainmodule", {"com.example/com.example.Main"}},
            {"app.mainclass", {"com.example.Main"}},
            {"app.classpath", {"$APPDIR/a.jar"}},
            {"app.modulepath", {"$APPDIR/mods"}},
            {"app.runtime", {"$ROOTDIR/runtime"}},
            {"app.splash", {"$APPDIR/splash.png"}},
            {"app.memory", {"auto"}}}},
          {"JavaOptions", {{"java-options", {"-Xmx1g"}}}},
          {"AppCDSJavaOptions", {{"java-options", {"-Xshare:auto"}}}},
          {"AppCDSGenerateCacheJavaOptions", {{"java-options", {"-Xshare:dump"}}}},
          {"ArgOptions", {{"arguments", {"--verbose"}}}}}},
        {"last line without LF", "[Application]\napp.mainjar=a.jar", {{"Application", {{"app.mainjar", {"a.jar"}}}}}},
        {"CR LF line ends keep the CR in values",
         "[Application]\r\napp.mainjar=a.jar\r\n\r\n[ArgOptions]\r\narguments=x\r\n",
         {{"Application", {{"app.mainjar", {"a.jar\r"}}}}, {"ArgOptions", {{"arguments", {"x\r"}}}}}},
        {"byte-order mark makes the first header unknown",
         "\xEF\xBB\xBF[Application]\napp.mainjar=a.jar\n[JavaOptions]\njava-options=-Xss1m\n",
         {{"JavaOptions", {{"java-options", {"-Xss1m"}}}}}},
        {"header names are exact: blanks and case",
         "[ Application ]\napp.mainjar=a.jar\n[application]\napp.mainclass=Main\n[ArgOptions]\narguments=a\n",
         {{"ArgOptions", {{"arguments", {"a"}}}}}},
        {"empty header name opens no section", "[]\narguments=a\n", {}},
        {"blank before '[' is a dropped property line, the section stays open",
         "[Application]\napp.mainjar=a.jar\n [JavaOptions]\napp.mainclass=Main\n",
         {{"Application", {{"app.mainjar", {"a.jar"}}, {"app.mainclass", {"Main"}}}}}},
        {"text after the last ']' is ignored",
         "[ArgOptions] ; trailing comment\narguments=a\n",
         {{"ArgOptions", {{"arguments", {"a"}}}}}},
        {"the name ends at the last ']'", "[ArgOptions]x]\narguments=a\n", {}},
        {"NUL inside a header or key is part of the name",
         "[ArgOptions\0]\narguments=a\n[JavaOptions]\njava-options\0=b\njava-options=c\n"s,
         {{"JavaOptions", {{"java-options", {"c"}}}}}},
        {"property lines before any header are dropped", "arguments=a\napp.mainjar=b\n[ArgOptions]\n", {}},
        {"blank before '=' makes the key unknown, value blanks are kept",
         "[Application]\napp.mainjar =a.jar\napp.mainclass= Main \n",
         {{"Application", {{"app.mainclass", {" Main "}}}}}},
        {"only the first '=' separates",
         "[JavaOptions]\njava-options=-Da=b=c\n",
         {{"JavaOptions", {{"java-options", {"-Da=b=c"}}}}}},
        {"backslash-escaped '=' stays in the key, values are not unescaped",
         "[ArgOptions]\narguments\\=a\narguments=b\\=c\narguments\\=x=y\n",
         {{"ArgOptions", {{"arguments", {"b\\=c"}}}}}},
        {"line starting with '=' has the empty key", "[ArgOptions]\n=a\n", {}},
        {"key without '=' stores one empty value",
         "[ArgOptions]\narguments\n",
         {{"ArgOptions", {{"arguments", {""}}}}}},
        {"';' and '#' inside lines",
         "[ArgOptions]\n#arguments=a\narguments=a;b\n",
         {{"ArgOptions", {{"arguments", {"a;b"}}}}}},
        {"keys are case-sensitive", "[Application]\nApp.mainjar=a.jar\n", {}},
        {"repeated keys collect in file order",
         "[ArgOptions]\narguments=1\n\n; between\narguments=2\narguments=3\n",
         {{"ArgOptions", {{"arguments", {"1", "2", "3"}}}}}},
        {"a repeated section replaces the earlier one",
         "[ArgOptions]\narguments=1\narguments=2\n[Application]\napp.mainjar=a.jar\n[ArgOptions]\narguments=3\n",
         {{"ArgOptions", {{"arguments", {"3"}}}}, {"Application", {{"app.mainjar", {"a.jar"}}}}}},
        {"a repeated section storing nothing leaves the earlier one",
         "[ArgOptions]\narguments=1\n[ArgOptions]\nunknown=2\n[ArgOptions]\n",
         {{"ArgOptions", {{"arguments", {"1"}}}}}},
        {"a repeated section is not merged",
         "[Application]\napp.mainjar=a.jar\n[Application]\napp.mainclass=Main\n",
         {{"Application", {{"app.mainclass", {"Main"}}}}}},
        {"a section without known keys is absent", "[JavaOptions]\n-Xmx1g\nfoo=bar\n", {}},
        {"keys are stored in whichever known section is open",
         "[JavaOptions]\napp.mainjar=a.jar\n",
         {{"JavaOptions", {{"app.mainjar", {"a.jar"}}}}}},
        {"NUL in lines that store nothing",
         "; a\0b\n[Other]\narguments=a\0b\n[ArgOptions]\nunknown=x\0y\narguments=ok\n"s,
         {{"ArgOptions", {{"arguments", {"ok"}}}}}},
        {"unknown header closes the open section",
         "[ArgOptions]\narguments=1\n[Other]\narguments=2\n",
         {{"ArgOptions", {{"arguments", {"1"}}}}}},
    };
    // Each case is checked twice, first from a file and then from an in-memory stream given the
    // name "memory".
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(loadText(c.text)), c.expected);
        // Reading the same text from memory follows the same rules.
        std::istringstream stream(c.text);
        EXPECT_EQ(dump(CfgFile::parse(stream, "memory")), c.expected);
    }
}

// Runs the action and expects a CvError<std::runtime_error>. what() puts a location prefix naming
// the source file and the function before the raw text, while rawMessage() is the raw text alone.
// An exception of any other type escapes and fails the test, and an action that throws nothing is
// reported as a failure.
void expectError(const std::function<void()>& action, const std::string& expectedWhat, const std::string& expectedRaw) {
    try {
        action();
        ADD_FAILURE() << "no error raised, expected: " << expectedWhat;
    } catch (const CvError<std::runtime_error>& e) {
        EXPECT_EQ(std::string(e.what()), expectedWhat);
        EXPECT_EQ(std::string(e.rawMessage()), expectedRaw);
    }
}

TEST_F(CfgFileTest, MissingFileFailsToOpen) {
    const std::string path = dir / "absent.cfg";
    // The message quotes the path and appends strerror(ENOENT), so the expected text follows the
    // platform's own wording.
    const std::string raw = "Error opening \"" + path + "\" file: " + std::strerror(ENOENT);
    expectError([&] { CfgFile::load(path); }, "CfgFile.cpp(157) at load(): " + raw, raw);
}

TEST_F(CfgFileTest, HeaderWithoutClosingBracketReportsItsLineCountingEveryLine) {
    // The unclosed header is the seventh line, because the comment line, both blank lines and the
    // lone ';' are all counted.
    writeFile(cfgPath, "; generated\n\n[Application]\napp.mainjar=a.jar\n\n;\n[JavaOptions\njava-options=-Xmx1g\n");
    // Parse errors put the path in brackets, while open and read errors put it in quotes.
    const std::string raw = "Error parsing [" + cfgPath + "] file at 7: Missing ']' character";
    expectError([&] { CfgFile::load(cfgPath); }, "CfgFile.cpp(184) at load(): " + raw, raw);
}

TEST_F(CfgFileTest, NulByteInAStoredValueReportsItsLine) {
    struct Case {
        const char* name;
        std::string text;
        int line;
        const char* property;
    };
    const Case cases[] = {
        {"inside a value", "[ArgOptions]\n\narguments=a\0b\n"s, 3, "arguments"},
        {"right after the '='", "[Application]\napp.runtime=\0/opt/jdk\n"s, 2, "app.runtime"},
        {"at the end of the last line", "[JavaOptions]\njava-options=-Xmx1g\njava-options=-Da=b\0"s, 3, "java-options"},
        {"in a property the launcher never reads", "[AppCDSJavaOptions]\njava-options=x\0\n"s, 2, "java-options"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(cfgPath, c.text);
        const std::string raw = "Error parsing [" + cfgPath + "] file at " + std::to_string(c.line) +
                                ": NUL character in the value of \"" + c.property + "\"";
        expectError([&] { CfgFile::load(cfgPath); }, "CfgFile.cpp(198) at load(): " + raw, raw);
    }
}

TEST_F(CfgFileTest, DirectoryFailsWhileReading) {
    // Opening a directory is expected to succeed and reading it to fail with EISDIR, so the error
    // comes from the read step and not from the open step.
    const std::string raw = "Failed to read \"" + dir.path() + "\" file up to the end: " + std::strerror(EISDIR);
    expectError([&] { CfgFile::load(dir.path()); }, "CfgFile.cpp(220) at load(): " + raw, raw);
}

// Delivers its text, then fails the way a device does, with errno set.
class FailingStreamBuf : public std::streambuf {
public:
    // The get area covers the whole text, so underflow runs only after every byte has been read.
    // this->text is needed here because the parameter of the same name has just been moved from.
    explicit FailingStreamBuf(std::string text) : text(std::move(text)) {
        setg(&this->text[0], &this->text[0], &this->text[0] + this->text.size());
    }

protected:
    int_type underflow() override {
        // errno is set before the throw so that the reader's message can include strerror(EIO).
        errno = EIO;
        throw std::ios_base::failure("read error");
    }

private:
    std::string text;
};

TEST_F(CfgFileTest, ReadErrorInTheMiddleReturnsNothingPartial) {
    // Two complete property lines come before the failure, yet the expected outcome is an error
    // and no partial CfgFile.
    FailingStreamBuf buf("[ArgOptions]\narguments=a\narguments=b");
    std::istream stream(&buf);
    // "memory" is the name given to parse, and it appears in the message where a path would.
    const std::string raw = std::string("Failed to read \"memory\" file up to the end: ") + std::strerror(EIO);
    expectError([&] { CfgFile::parse(stream, "memory"); }, "CfgFile.cpp(220) at load(): " + raw, raw);
}

TEST(CfgFileIdTest, OrderAndEqualityFollowTheTextOnly) {
    const std::string copy = "Application";
    // Equality compares characters, not pointers: copy.c_str() points to storage separate from the
    // constant, yet the two compare equal.
    EXPECT_TRUE(CfgFile::SectionName(copy.c_str()) == SectionName::Application);
    EXPECT_FALSE(CfgFile::SectionName("application") == SectionName::Application);

    struct OrderCase {
        const char* less;
        const char* greater;
    };
    // Order is byte by byte. 0xC3 ranks above 'z' (0x7A) only when bytes compare as unsigned, and
    // a prefix orders before any longer name that starts with it.
    const OrderCase cases[] = {
        {"", "a"},          // the empty name of no section orders first
        {"app", "app.x"},   // a prefix orders first
        {"A", "a"},         // case-sensitive, by byte value
        {"z", "\xC3\xA9"},  // bytes compare unsigned
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(std::string(c.less) + " < " + c.greater);
        EXPECT_TRUE(CfgFile::PropertyName(c.less) < CfgFile::PropertyName(c.greater));
        EXPECT_FALSE(CfgFile::PropertyName(c.greater) < CfgFile::PropertyName(c.less));
    }
    // Of two equal names, neither is less than the other.
    EXPECT_FALSE(CfgFile::PropertyName(copy.c_str()) < CfgFile::PropertyName("Application"));
}

// Every absent section returns one shared empty set, and a present section returns the same stored
// object on every call, so references from getProperties compare by address.
TEST_F(CfgFileTest, GetPropertiesOfAnAbsentSectionIsTheSameEmptySet) {
    const CfgFile cfg = loadText("[ArgOptions]\narguments=a\n");
    const CfgFile::Properties& first = cfg.getProperties(SectionName::JavaOptions);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&first, &cfg.getProperties(SectionName::Application));
    EXPECT_EQ(&cfg.getProperties(SectionName::ArgOptions), &cfg.getProperties(SectionName::ArgOptions));
}

TEST_F(CfgFileTest, SetPropertyValueReplacesTheWholeListOrCreatesTheSection) {
    CfgFile cfg = loadText("[ArgOptions]\narguments=1\narguments=2\napp.version=9\n");
    // Returns the object itself for chaining. The whole list of one key is replaced (1, 2 becomes
    // x), other keys of the section such as app.version stay, and JavaOptions is created even
    // though the text never named it.
    CfgFile& self = cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"x"});
    EXPECT_EQ(&self, &cfg);
    cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"-Xmx1g", "-Xss1m"});
    EXPECT_EQ(dump(cfg), (Dump{{"ArgOptions", {{"arguments", {"x"}}, {"app.version", {"9"}}}},
                               {"JavaOptions", {{"java-options", {"-Xmx1g", "-Xss1m"}}}}}));
}

// asString takes the last value, or "" when there is none. asPathList joins every value with ':'
// and keeps empty entries, so {a.jar, "", b.jar} gives a.jar::b.jar.
TEST(CfgFileValueTest, AsStringAsPathListAndJoin) {
    using Entry = CfgFile::Properties::value_type;
    const Entry two(PropertyName::classpath, {"a.jar", "b.jar"});
    const Entry one(PropertyName::classpath, {"a.jar"});
    const Entry withEmpty(PropertyName::classpath, {"a.jar", "", "b.jar"});
    const Entry none(PropertyName::classpath, {});

    EXPECT_EQ(CfgFile::asString(two), "b.jar");
    EXPECT_EQ(CfgFile::asString(none), "");
    EXPECT_EQ(CfgFile::asPathList(two), "a.jar:b.jar");
    EXPECT_EQ(CfgFile::asPathList(one), "a.jar");
    EXPECT_EQ(CfgFile::asPathList(withEmpty), "a.jar::b.jar");
    EXPECT_EQ(CfgFile::asPathList(none), "");
    EXPECT_EQ(join({"a", "b", "c"}, ';'), "a;b;c");
    EXPECT_EQ(join({}, ';'), "");
}

const CfgFile::Macros& bundleMacros() {
    // Built once on the first call and shared by the cases. The keys include the '$', so names are
    // matched as literal text.
    static const CfgFile::Macros macros = {
        {"$APPDIR", "/Apps/Demo.app/Contents/app"},
        {"$BINDIR", "/Apps/Demo.app/Contents/MacOS"},
        {"$ROOTDIR", "/Apps/Demo.app"},
    };
    return macros;
}

// One expansion: the single classpath value, the macro table, and the value expected afterwards.
struct ExpandCase {
    const char* name;
    std::string value;
    CfgFile::Macros macros;
    std::string expected;
};

TEST_F(CfgFileTest, ExpandMacrosRepeatsUntilAPassChangesNothing) {
    // $M19 -> $M18 -> ... -> $M00 -> "end": each name refers to one earlier in key order, so every
    // link takes a pass of its own, more passes than the fixed bound.
    const auto chainName = [](int i) { return "$M"s + char('0' + i / 10) + char('0' + i % 10); };
    // Starting from $M19, each pass resolves one link, because the name it produces sorts before
    // the one just replaced. After 19 passes the value is $M00, the 20th pass gives "end", and one
    // more pass finds no change.
    CfgFile::Macros reverseChain = {{chainName(0), "end"}};
    for (int i = 1; i < 20; ++i) {
        reverseChain[chainName(i)] = chainName(i - 1);
    }

    // Within a pass macros are applied in key order, and passes repeat while the text changes. A
    // replacement naming a later macro is expanded in the same pass: $APPDIR becomes $ROOTDIR/app,
    // then /r/app. In the swap case $A becomes $B and then $A again, so that pass changes nothing
    // and expansion stops. The last case yields 1024 + (1048576 - 2047) + 1023 = 1048576 bytes.
    const ExpandCase cases[] = {
        {"macro followed by a path", "$APPDIR/lib/a.jar", bundleMacros(), "/Apps/Demo.app/Contents/app/lib/a.jar"},
        {"every occurrence", "$APPDIR:$APPDIR", bundleMacros(),
         "/Apps/Demo.app/Contents/app:/Apps/Demo.app/Contents/app"},
        {"inside a longer word", "x$ROOTDIRs", bundleMacros(), "x/Apps/Demo.apps"},
        {"no macro name", "-Xmx1g", bundleMacros(), "-Xmx1g"},
        {"no macros", "$APPDIR", {}, "$APPDIR"},
        {"empty macro name is ignored", "abc", {{"", "x"}}, "abc"},
        {"value names a later macro: same pass",
         "$APPDIR",
         {{"$APPDIR", "$ROOTDIR/app"}, {"$ROOTDIR", "/r"}},
         "/r/app"},
        {"value names an earlier macro: next pass",
         "$ROOTDIR",
         {{"$APPDIR", "/a"}, {"$ROOTDIR", "$APPDIR/.."}},
         "/a/.."},
        {"a replacement that changes nothing ends", "x$A", {{"$A", "$A"}}, "x$A"},
        {"two macros swapping in one pass end", "$A", {{"$A", "$B"}, {"$B", "$A"}}, "$A"},
        {"a chain longer than the pass bound still ends", "$M19", reverseChain, "end"},
        {"exactly the longest value",
         std::string(1024, 'a') + "$A" + std::string(1023, 'a'),
         {{"$A", std::string(1024 * 1024 - 2047, 'z')}},
         std::string(1024, 'a') + std::string(1024 * 1024 - 2047, 'z') + std::string(1023, 'a')},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {c.value});
        // expandMacros returns a new object, and the source keeps its unexpanded value.
        const CfgFile expanded = cfg.expandMacros(c.macros);
        const auto& props = expanded.getProperties(SectionName::Application);
        ASSERT_EQ(props.count(PropertyName::classpath), 1U);
        EXPECT_EQ(props.at(PropertyName::classpath), std::vector<std::string>{c.expected});
        // The source is left as it was.
        EXPECT_EQ(cfg.getProperties(SectionName::Application).at(PropertyName::classpath),
                  std::vector<std::string>{c.value});
    }
}

// Every value of a repeated key is expanded, and sections other than Application are expanded as
// well.
TEST_F(CfgFileTest, ExpandMacrosCoversEveryValueOfEverySection) {
    const CfgFile cfg = loadText(
        "[Application]\napp.classpath=$APPDIR/a.jar\napp.classpath=$APPDIR/b.jar\napp.runtime=$ROOTDIR/rt\n"
        "[JavaOptions]\njava-options=-Dhome=$BINDIR\n[ArgOptions]\narguments=$APPDIR\n");
    EXPECT_EQ(dump(cfg.expandMacros(bundleMacros())),
              (Dump{{"Application",
                     {{"app.classpath", {"/Apps/Demo.app/Contents/app/a.jar", "/Apps/Demo.app/Contents/app/b.jar"}},
                      {"app.runtime", {"/Apps/Demo.app/rt"}}}},
                    {"JavaOptions", {{"java-options", {"-Dhome=/Apps/Demo.app/Contents/MacOS"}}}},
                    {"ArgOptions", {{"arguments", {"/Apps/Demo.app/Contents/app"}}}}}));
}

// A failing expansion, where shownStart is the start of the original value that the error message
// quotes.
struct EndlessCase {
    const char* name;
    std::string value;
    CfgFile::Macros macros;
    std::string shownStart;
};

TEST_F(CfgFileTest, ExpansionThatDoesNotEndIsAnError) {
    // A 64-byte cut would end inside the two-byte sequence that follows the 63 'a's, so the quoted
    // start stops at 63 bytes.
    const std::string longValue = std::string(63, 'a') + "\xC3\xA9$A";
    // In the three-macro cycle, one pass turns $APPDIR into $ROOTDIR and then $BINDIR, and the
    // next turns it back into $APPDIR, so the text never settles and never grows. The doubling
    // case expects the pass-bound error, not the length error.
    const EndlessCase cases[] = {
        {"a macro whose value holds its own name",
         "$APPDIR/lib",
         {{"$APPDIR", "/Volumes/$APPDIR/Demo.app/Contents/app"}},
         "$APPDIR/lib"},
        {"two macros that refer to each other",
         "$APPDIR",
         {{"$APPDIR", "/x/$BINDIR/app"}, {"$BINDIR", "/y/$APPDIR/bin"}},
         "$APPDIR"},
        {"three macros cycling without growth",
         "$APPDIR",
         {{"$APPDIR", "$ROOTDIR"}, {"$BINDIR", "$APPDIR"}, {"$ROOTDIR", "$BINDIR"}},
         "$APPDIR"},
        {"a value doubling in every pass", "$A", {{"$A", "$A$A"}}, "$A"},
        {"the start is not cut inside a character", longValue, {{"$A", "<$A>"}}, std::string(63, 'a')},
    };
    for (const EndlessCase& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"fine"});
        // lib/a.jar expands without trouble and ArgOptions holds a harmless value, so the error
        // must name the offending property and quote the offending value, not the first one.
        cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {"lib/a.jar", c.value});
        const std::string raw =
            "Macro expansion does not end in the value of property \"app.classpath\" starting with \"" + c.shownStart +
            "\"";
        expectError([&] { cfg.expandMacros(c.macros); }, "CfgFile.cpp(263) at expandMacros(): " + raw, raw);
    }
}

TEST_F(CfgFileTest, ExpansionBeyondTheLongestValueIsAnError) {
    // The cases are sized for a limit of 1024 * 1024 bytes. 1024 + (1048576 - 2047) + 1024 is one
    // byte over, and 1048572 'b's plus the five-byte /x/yz is also one over. The message quotes
    // the first 64 bytes of the original value.
    const std::string limit = std::to_string(CfgFile::maxExpandedValueLength);
    const EndlessCase cases[] = {
        {"one byte longer than the longest value",
         std::string(1024, 'a') + "$A" + std::string(1024, 'a'),
         {{"$A", std::string(1024 * 1024 - 2047, 'z')}},
         std::string(64, 'a')},
        {"a long value that a short macro value pushes over",
         "$A" + std::string(1024 * 1024 - 4, 'b'),
         {{"$A", "/x/yz"}},
         "$A" + std::string(62, 'b')},
        {"a value already longer than the longest value",
         std::string(2 * 1024 * 1024, 'c') + "$A",
         {{"$A", "ccc"}},
         std::string(64, 'c')},
    };
    for (const EndlessCase& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {c.value});
        const std::string raw = "Macro expansion makes the value of property \"java-options\" starting with \"" +
                                c.shownStart + "\" longer than " + limit + " bytes";
        expectError([&] { cfg.expandMacros(c.macros); }, "CfgFile.cpp(258) at expandMacros(): " + raw, raw);
    }
}

}  // namespace
