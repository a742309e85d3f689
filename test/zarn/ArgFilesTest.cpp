// Argument files and JDK_JAVA_OPTIONS split as `java` splits them (each expectation was taken from `java`).
#include <gtest/gtest.h>

#include "ArgFiles.h"

namespace zarn {
namespace {

using Args = std::vector<std::string>;

struct ArgFileCase {
    const char* name;
    const char* text;
    Args expected;
};

TEST(ArgFiles, SplitAsJavaReadsArgumentFiles) {
    const ArgFileCase cases[] = {
        {"white space of every kind separates",
         "-Da=1\t-Db=2\r\n-Dc=3\r-Dd=4\f-De=5",
         {"-Da=1", "-Db=2", "-Dc=3", "-Dd=4", "-De=5"}},
        {"both quotes group and join with plain text",
         "a\"b c\"d 'e \"f' -Dz=\"a b\"c",
         {"ab cd", "e \"f", "-Dz=a bc"}},
        {"escapes inside quotes",
         "\"tab\\there\\\\back\\nnl\\rcr\\fff\\a\\u\\\"\"",
         {"tab\there\\back\nnl\rcr\fffau\""}},
        {"a backslash outside quotes is plain", "-Da=b\\c -Dd=e\\\n-Df", {"-Da=b\\c", "-Dd=e\\", "-Df"}},
        {"a continued line drops the next line's leading white space",
         "\"-Da=b\\\n   c\" \"x\\\r\n\n\ty\"",
         {"-Da=bc", "xy"}},
        {"a raw line end inside quotes ends the argument", "\"-Da=a\nb\" rest", {"-Da=a", "b rest"}},
        {"comments run to the line end", "-Da=1 # one\n# two -Dz=2\n  #three\n-Db=2", {"-Da=1", "-Db=2"}},
        {"a comment inside a plain argument drops it", "-Da=1 x#y\n-Db=2 ab#", {"-Da=1", "-Db=2"}},
        {"after a quote the argument goes on past the comment",
         "\"x\"#y\n   -Db=2 -Dc=3\n-Da=\"#\"#x\n-Dd",
         {"x-Db=2", "-Dc=3", "-Da=#-Dd"}},
        {"a hash inside quotes is text", "\"-Da=#x\" '#'", {"-Da=#x", "#"}},
        {"an empty quoted argument counts before white space", "-Da=1 \"\" -Db=2", {"-Da=1", "", "-Db=2"}},
        {"but not at the end", "-Da=1 \"\"", {"-Da=1"}},
        {"an argument waiting after a comment is lost at the end", "\"x\"#y\n", {}},
        {"an open quote runs to the end", "-Da=1 \"-Db=open end", {"-Da=1", "-Db=open end"}},
        {"a backslash as the last character loses the argument", "-Da=1 \"-Db=x\\", {"-Da=1"}},
        {"@ is not special inside a file", "@other @@x", {"@other", "@@x"}},
        {"an empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, splitArgFile(c.text));
    }
}

TEST(ArgFiles, AFileThatCannotBeReadGetsTheMessageOfTheRuntimesRelease) {
    using Outcome = ArgFileRead::Outcome;
    const struct {
        Outcome outcome;
        int feature;
        std::string error;
    } cases[] = {
        {Outcome::NotOpened, 17, "Error: could not open `the file'"},
        {Outcome::NotOpened, 25, "Error: could not open `the file'"},
        {Outcome::NotRead, 17, "Error: loading: the file"},
        {Outcome::NotRead, 24, "Error: loading: the file"},
        {Outcome::NotRead, 25, "Error: Failed to read the file"},
        {Outcome::NotRead, 0, "Error: loading: the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error + " on " + std::to_string(c.feature));
        const ArgFileReader read = [&](const std::string& path) {
            return ArgFileRead{c.outcome, path == "the file" ? "-Dignored=1" : ""};
        };
        const ArgFileExpansion expansion = expandArgFile("the file", read, c.feature);
        EXPECT_EQ(c.error, expansion.error);
        EXPECT_EQ(Args{}, expansion.args);
    }
    EXPECT_EQ("Error: could not open `x'", expandArgFile("x", nullptr, 17).error);
    const ArgFileExpansion read = expandArgFile(
        "x",
        [](const std::string&) {
            return ArgFileRead{ArgFileRead::Outcome::Read, "-Da 'b c'"};
        },
        25);
    EXPECT_EQ("", read.error);
    EXPECT_EQ((Args{"-Da", "b c"}), read.args);
}

TEST(ArgFiles, EnvironmentOptionsHaveQuotesButNoEscapesOrComments) {
    EXPECT_EQ((Args{"-Da=1", "-Db=x y", "-Dc=\\t", "#c", "-Dd=x'y"}),
              splitEnvironmentOptions("  -Da=1 \"-Db=x y\"  -Dc=\\t #c -Dd=\"x'y\" "));
    EXPECT_EQ((Args{"-Da=q r", "-Db=xy zw"}), splitEnvironmentOptions("-Da='q r' -Db=x\"y z\"w"));
    EXPECT_EQ(Args{}, splitEnvironmentOptions(" \t "));
    EXPECT_EQ(std::nullopt, splitEnvironmentOptions("-Da=1 -Db=\"open"));
}

}  // namespace
}  // namespace zarn
