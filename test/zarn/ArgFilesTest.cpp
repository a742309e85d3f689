// Argument files and JDK_JAVA_OPTIONS split as `java` splits them (each expectation was taken from `java`).
#include <gtest/gtest.h>

#include <map>

#include "ArgFiles.h"

namespace zarn {
namespace {

using namespace std::string_view_literals;

using Args = std::vector<std::string>;

// One splitArgFile case: the name labels a failure through SCOPED_TRACE, text is the file's
// content and expected is the arguments in order.
struct ArgFileCase {
    const char* name;
    std::string_view text;
    Args expected;
};

// Covers the argument file syntax case by case. For example a"b c"d joins the quoted and plain
// stretches into the single argument ab cd. A trailing "" is dropped, while one that is followed
// by white space is kept as an empty argument.
TEST(ArgFiles, SplitAsJavaReadsArgumentFiles) {
    // Literals that hold a NUL carry the sv suffix so that the string_view keeps the bytes after
    // the NUL. Converting a plain char pointer would end the text at the first NUL.
    const ArgFileCase cases[] = {
        {"white space of every kind separates",
         "-Da=1\t-Db=2\r\n-Dc=3\r-Dd=4\f-De=5",
         {"-Da=1", "-Db=2", "-Dc=3", "-Dd=4", "-De=5"}},
        {"but a vertical tab is text, also where a continued line starts", "x\vy \"a\\\n\vb\"", {"x\vy", "a\vb"}},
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
        {"a comment drops what follows the last quote", "a'b'c#z\nd x'a'b#\ny 'a'b'c'd#z\ne", {"abd", "xay", "abce"}},
        {"a hash inside quotes is text", "\"-Da=#x\" '#'", {"-Da=#x", "#"}},
        {"an empty quoted argument counts before white space", "-Da=1 \"\" -Db=2", {"-Da=1", "", "-Db=2"}},
        {"but not at the end", "-Da=1 \"\"", {"-Da=1"}},
        {"an argument waiting after a comment is lost at the end", "\"x\"#y\n", {}},
        {"an open quote runs to the end", "-Da=1 \"-Db=open end", {"-Da=1", "-Db=open end"}},
        {"a backslash as the last character loses the argument", "-Da=1 \"-Db=x\\", {"-Da=1"}},
        {"so does a line continued to the end", "-Da=1 \"-Db=x\\\n", {"-Da=1"}},
        {"even past blank lines", "-Da=1 '-Db=x\\\r\n\n  \f", {"-Da=1"}},
        {"but not when text follows", "\"-Db=x\\\n\n  y", {"-Db=xy"}},
        // The file's bytes reach `java` as C strings: a NUL ends the text of its stretch of an argument, up to
        // the next quote, escape or comment.
        {"a NUL ends its stretch of text", "a\0b c \0d x\0"sv, {"a", "c", "", "x"}},
        {"quotes and escapes start a new stretch", "a\0b'c' 'a\0b'c 'ab\\\0cd'e"sv, {"ac", "ac", "abcde"}},
        {"a NUL before a comment", "'a\0b'c#\ny '\0'#\nz"sv, {"ay", "z"}},
        {"@ is not special inside a file", "@other @@x", {"@other", "@@x"}},
        {"an empty file", "", {}},
    };
    // EXPECT_EQ, not ASSERT, keeps the loop going, so one run reports every failing case under its
    // own name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, splitArgFile(c.text));
    }
}

// A failed read gives no arguments and a message chosen by outcome and release. NotOpened gives
// "could not open" on both 17 and 25. NotRead gives "loading:" up to 24 and "Failed to read" on
// 25.
TEST(ArgFiles, AFileThatCannotBeReadGetsTheMessageOfTheRuntimesRelease) {
    using Outcome = ArgFileRead::Outcome;
    // Each row pairs the reader's outcome and the runtime feature number with the expected
    // message. Feature 0 expects the same text as 17.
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
        // The reader returns content even when it reports a failure, so the empty args checked
        // below show that the content of a failed read is never split.
        const ArgFileReader read = [&](const std::string& path) {
            return ArgFileRead{c.outcome, path == "the file" ? "-Dignored=1" : ""};
        };
        const ArgFileExpansion expansion = expandArgFile("the file", read, c.feature);
        EXPECT_EQ(c.error, expansion.error);
        EXPECT_EQ(Args{}, expansion.args);
    }
    // With no reader at all, the expansion reports the same could-not-open message as a NotOpened
    // outcome.
    EXPECT_EQ("Error: could not open `x'", expandArgFile("x", nullptr, 17).error);
    // A successful read leaves error empty and splits the content by the file rules, so 'b c'
    // stays one argument.
    const ArgFileExpansion read = expandArgFile(
        "x",
        [](const std::string&) {
            return ArgFileRead{ArgFileRead::Outcome::Read, "-Da 'b c'"};
        },
        25);
    EXPECT_EQ("", read.error);
    EXPECT_EQ((Args{"-Da", "b c"}), read.args);
}

// ArgFileReadings records what the underlying reader returned during a pass. A later pass that
// asks for the same paths in the same order gets those recorded contents back instead of new
// readings. forget drops the record.
TEST(ArgFiles, EachReadingIsMadeOnceAndGivenAgainToTheNextPass) {
    // A pipe: its content goes to the first reading, later ones get nothing.
    std::map<std::string, int> readsOf;
    ArgFileReadings readings([&](const std::string& path) {
        // n is the number of earlier readings of this path. Only the first gets content, the way a
        // pipe is drained by its first reader.
        const int n = readsOf[path]++;
        return ArgFileRead{ArgFileRead::Outcome::Read, n == 0 ? path + " content" : ""};
    });
    // Each call takes a fresh reader from pass() and collects the content for every path, in
    // order.
    const auto readPass = [&](const Args& paths) {
        const ArgFileReader reader = readings.pass();
        Args contents;
        for (const auto& path : paths) {
            contents.push_back(reader(path).content);
        }
        return contents;
    };
    // Within a pass every reference is a reading of its own, as with `java`.
    EXPECT_EQ((Args{"in content", ""}), readPass({"in", "in"}));
    // An identical second pass must not reach the underlying reader. The count stays at 2, so both
    // contents are replayed from the first pass.
    EXPECT_EQ((Args{"in content", ""}), readPass({"in", "in"}));
    EXPECT_EQ(2, readsOf["in"]);
    // A pass that goes another way reads from where it parts.
    EXPECT_EQ((Args{"in content", "other content", ""}), readPass({"in", "other", "in"}));
    // The first "in" matches the recorded pass and is replayed. "other" departs from it, so
    // "other" and the "in" after it are fresh readings, taking the count to 3.
    EXPECT_EQ(3, readsOf["in"]);
    // After forget nothing is replayed. "other" goes back to the underlying reader, which has
    // already given its content once and now yields an empty string.
    readings.forget();
    EXPECT_EQ((Args{""}), readPass({"other"}));
}

// Spaces and tabs separate arguments, and both quote kinds group text and join it with adjacent
// plain text. A backslash and a # stay literal. Input that is only white space gives an empty
// list, and an unmatched quote gives nullopt.
TEST(ArgFiles, EnvironmentOptionsHaveQuotesButNoEscapesOrComments) {
    EXPECT_EQ((Args{"-Da=1", "-Db=x y", "-Dc=\\t", "#c", "-Dd=x'y"}),
              splitEnvironmentOptions("  -Da=1 \"-Db=x y\"  -Dc=\\t #c -Dd=\"x'y\" "));
    EXPECT_EQ((Args{"-Da=q r", "-Db=xy zw"}), splitEnvironmentOptions("-Da='q r' -Db=x\"y z\"w"));
    EXPECT_EQ(Args{}, splitEnvironmentOptions(" \t "));
    EXPECT_EQ(std::nullopt, splitEnvironmentOptions("-Da=1 -Db=\"open"));
}

}  // namespace
}  // namespace zarn
