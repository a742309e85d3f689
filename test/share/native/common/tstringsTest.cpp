/*
 * Tests the tstrings helpers: ASCII-only case handling in equals and toLower, prefix and suffix
 * tests, split, replace, trim and join, the any builder that composes text with <<, and
 * unsafe_format. The any tests compare the builder with std::ostringstream for each kind of value.
 * The unsafe_format tests cover lengths up to several thousand bytes and two ways it throws
 * std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tstrings.h"

using tstrings::CompareType;
using tstrings::SplitType;

// IGNORE_CASE folds only A-Z onto a-z, byte by byte. Bytes of UTF-8 letters and the bytes just
// outside the letter ranges compare as they are, and strings of different length never match.
TEST(Tstrings, EqualsAndToLowerChangeOnlyAsciiLetters) {
    // "Ä" is C3 84 and "ä" is C3 A4 in UTF-8: different bytes, and no A-Z among them.
    const struct {
        std::string a, b;
        CompareType ct;
        bool equal;
    } cases[] = {
        {"", "", tstrings::CASE_SENSITIVE, true},
        {"", "", tstrings::IGNORE_CASE, true},
        {"Main", "Main", tstrings::CASE_SENSITIVE, true},
        {"Main", "main", tstrings::CASE_SENSITIVE, false},
        {"Main", "mAIN", tstrings::IGNORE_CASE, true},
        {"main", "mains", tstrings::IGNORE_CASE, false},
        {"\xC3\x84", "\xC3\xA4", tstrings::IGNORE_CASE, false},
        {"@[`{", "@[`{", tstrings::IGNORE_CASE, true},
        {"@", "`", tstrings::IGNORE_CASE, false},  // the bytes just before A and a stay apart
        {"[", "{", tstrings::IGNORE_CASE, false},  // and those just after Z and z
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b + (c.ct == tstrings::IGNORE_CASE ? " ignoring case" : ""));
        EXPECT_EQ(tstrings::equals(c.a, c.b, c.ct), c.equal);
    }
    // toLower leaves every byte outside A-Z unchanged, including bytes above 0x7F.
    EXPECT_EQ(tstrings::toLower("AZaz09@[`{ \xC3\x84\xC0\xDE\xFF"), "azaz09@[`{ \xC3\x84\xC0\xDE\xFF");
}

// An empty affix matches at both ends of any string, and an affix longer than the string matches
// at neither. For example, "aXa" both starts and ends with "a".
TEST(Tstrings, StartsWithAndEndsWith) {
    const struct {
        std::string str, affix;
        CompareType ct;
        bool starts, ends;
    } cases[] = {
        {"", "", tstrings::CASE_SENSITIVE, true, true},
        {"abc", "", tstrings::CASE_SENSITIVE, true, true},
        {"ab", "abc", tstrings::CASE_SENSITIVE, false, false},
        {"", "a", tstrings::IGNORE_CASE, false, false},
        {"abc", "abc", tstrings::CASE_SENSITIVE, true, true},
        {"-psn_0_1", "-psn_", tstrings::CASE_SENSITIVE, true, false},
        {"-PSN_0", "-psn_", tstrings::CASE_SENSITIVE, false, false},
        {"-PSN_0", "-psn_", tstrings::IGNORE_CASE, true, false},
        {"App.CFG", ".cfg", tstrings::CASE_SENSITIVE, false, false},
        {"App.CFG", ".cfg", tstrings::IGNORE_CASE, false, true},
        {"aXa", "a", tstrings::CASE_SENSITIVE, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.str + "' with '" + c.affix + "'" +
                     (c.ct == tstrings::IGNORE_CASE ? " ignoring case" : ""));
        EXPECT_EQ(tstrings::startsWith(c.str, c.affix, c.ct), c.starts);
        EXPECT_EQ(tstrings::endsWith(c.str, c.affix, c.ct), c.ends);
    }
}

// split appends to out without clearing it. It looks for the whole delimiter from left to right
// and resumes after each match, so "aaa" split at "aa" gives "" and "a". An empty text or an empty
// delimiter adds nothing. KEEP_EMPTY keeps empty pieces, including those at either end, while
// DISCARD_EMPTY drops only the empty ones.
TEST(Tstrings, SplitAppendsPiecesBetweenWholeDelimiters) {
    using V = std::vector<std::string>;
    const struct {
        std::string str, delim;
        SplitType st;
        V expected;
    } cases[] = {
        {"", ",", tstrings::KEEP_EMPTY, {}},
        {"", ",", tstrings::DISCARD_EMPTY, {}},
        {"a,b", "", tstrings::KEEP_EMPTY, {}},
        {"a", "::", tstrings::KEEP_EMPTY, {"a"}},
        {"a:b:c", ":", tstrings::KEEP_EMPTY, {"a", "b", "c"}},
        {":a::b:", ":", tstrings::KEEP_EMPTY, {"", "a", "", "b", ""}},
        {"aaa", "aa", tstrings::KEEP_EMPTY, {"", "a"}},
        {"a=>b=>=>c", "=>", tstrings::KEEP_EMPTY, {"a", "b", "", "c"}},
        {"a:=b", ":=", tstrings::KEEP_EMPTY, {"a", "b"}},
        {":", ":", tstrings::KEEP_EMPTY, {"", ""}},
        {":a::bc:", ":", tstrings::DISCARD_EMPTY, {"a", "bc"}},
        // One-byte pieces are kept, before a delimiter as well as at the end.
        {"a:b:c", ":", tstrings::DISCARD_EMPTY, {"a", "b", "c"}},
        {"::", ":", tstrings::DISCARD_EMPTY, {}},
        {"aaa", "aa", tstrings::DISCARD_EMPTY, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.str + "' at '" + c.delim + "'" + (c.st == tstrings::DISCARD_EMPTY ? " discarding" : ""));
        V out;
        tstrings::split(out, c.str, c.delim, c.st);
        EXPECT_EQ(out, c.expected);
    }

    // Elements already in out, including an empty one, stay in front of the new pieces.
    V out{"kept", ""};
    tstrings::split(out, "x;y", ";", tstrings::KEEP_EMPTY);
    EXPECT_EQ(out, (V{"kept", "", "x", "y"}));

    // n delimiters give n + 1 pieces, also on a text of many of them.
    const std::string many(100000, ',');
    V pieces;
    tstrings::split(pieces, many, ",", tstrings::KEEP_EMPTY);
    EXPECT_EQ(pieces.size(), many.size() + 1);
}

// replace resumes searching after each inserted replacement, so "aaa" with "aa" replaced by "b"
// gives "ba". An empty search text leaves the string unchanged.
TEST(Tstrings, ReplaceRunsOnePassLeftToRight) {
    const struct {
        std::string str, search, replacement, expected;
    } cases[] = {
        {"$APPDIR/lib", "", "x", "$APPDIR/lib"},
        {"", "a", "b", ""},
        {"no match", "$APPDIR", "/app", "no match"},
        {"$APPDIR/a:$APPDIR/b", "$APPDIR", "/opt/app", "/opt/app/a:/opt/app/b"},
        {"aaa", "aa", "b", "ba"},
        {"abab", "ab", "abab", "abababab"},  // inserted text is not searched again
        {"a.b.c", ".", "", "abc"},
        {"x", "x", "", ""},
        {"xyx", "x", "xx", "xxyxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.str + "': '" + c.search + "' -> '" + c.replacement + "'");
        EXPECT_EQ(tstrings::replace(c.str, c.search, c.replacement), c.expected);
    }
}

// trim removes bytes from either end for as long as they belong to the set. Set members inside the
// text stay, as in "abc" less "b", and an empty set changes nothing.
TEST(Tstrings, TrimStripsSetMembersFromBothEnds) {
    const struct {
        std::string str, chars, expected;
    } cases[] = {
        {"", " ", ""},       {"   ", " ", ""},      {" \t a b \n", " \t\n", "a b"},
        {" a ", "", " a "},  {"xyaxyx", "yx", "a"}, {"\"quoted\"", "\"", "quoted"},
        {"abc", "b", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.str + "' less '" + c.chars + "'");
        EXPECT_EQ(tstrings::trim(c.str, c.chars), c.expected);
    }
}

// join takes any iterator range and puts the delimiter only between elements. An empty range gives
// "", and an empty element still gets a delimiter on each side.
TEST(Tstrings, JoinPutsDelimiterBetweenElementsOnly) {
    const std::vector<std::string> none;
    const std::vector<std::string> one{"a"};
    const std::list<std::string> three{"a", "", "c"};
    EXPECT_EQ(tstrings::join(none.begin(), none.end(), ":"), "");
    EXPECT_EQ(tstrings::join(one.begin(), one.end(), ":"), "a");
    EXPECT_EQ(tstrings::join(three.begin(), three.end(), ", "), "a, , c");
    EXPECT_EQ(tstrings::join(three.begin(), three.end(), ""), "ac");
}

namespace {

// Operations that need a piece of text take it this way.
std::string textOf(const tstrings::any& text) {
    return text.str();
}

}  // namespace

TEST(TstringsAny, ComposesStreamedValuesAndConvertsFromText) {
    // 2^64 - 1 checks that an unsigned size is printed in full, with no sign and no truncation.
    const std::size_t size = 18446744073709551615u;
    EXPECT_EQ((tstrings::any() << "n=" << -42 << ' ' << size << std::string(" s") << 'c').str(),
              "n=-42 18446744073709551615 sc");
    EXPECT_EQ(tstrings::any("start").str(), "start");
    EXPECT_EQ((tstrings::any(std::string("a")) << "b").str(), "ab");
    EXPECT_EQ(textOf(std::string("libzarn.dylib")), "libzarn.dylib");
    EXPECT_EQ(textOf("ZARN_Launch"), "ZARN_Launch");
    EXPECT_EQ(textOf(tstrings::any() << "a" << 1), "a1");
    EXPECT_EQ(tstrings::any().str(), "");
}

// The builder keeps its text in a plain string and formats each value itself; the standard output
// stream is the reference for every kind of value it takes.
TEST(TstringsAny, FormatsEachValueAsTheOutputStreamDoes) {
    // Plain is an unscoped enum, so it streams as its underlying number, 3.
    enum Plain { First = 3 };
    int object = 0;
    const std::string text = "bytes \x01\xff";
    // Each call uses a fresh std::ostringstream with default flags, so the reference text starts
    // from default formatting every time.
    const auto streamed = [](const auto& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    const auto built = [](const auto& value) { return (tstrings::any() << value).str(); };
// SCOPED_TRACE(#value) makes a failure report the expression itself. do/while(false) makes the
// macro a single statement.
#define CORVANE_SAME_AS_STREAM(value)             \
    do {                                          \
        SCOPED_TRACE(#value);                     \
        EXPECT_EQ(built(value), streamed(value)); \
    } while (false)
    CORVANE_SAME_AS_STREAM(text);
    CORVANE_SAME_AS_STREAM(std::string_view(text).substr(1, 3));
    CORVANE_SAME_AS_STREAM("literal");
    CORVANE_SAME_AS_STREAM('c');
    // unsigned char and signed char stream as characters, not numbers, so the builder must do the
    // same.
    CORVANE_SAME_AS_STREAM(static_cast<unsigned char>('u'));
    CORVANE_SAME_AS_STREAM(static_cast<signed char>('s'));
    CORVANE_SAME_AS_STREAM(true);
    CORVANE_SAME_AS_STREAM(false);
    CORVANE_SAME_AS_STREAM(0);
    CORVANE_SAME_AS_STREAM(-2147483647 - 1);
    CORVANE_SAME_AS_STREAM(std::int64_t{-9223372036854775807} - 1);
    CORVANE_SAME_AS_STREAM(std::uint64_t{18446744073709551615u});
    CORVANE_SAME_AS_STREAM(static_cast<unsigned short>(65535));
    CORVANE_SAME_AS_STREAM(First);
    CORVANE_SAME_AS_STREAM(static_cast<const void*>(&object));
    CORVANE_SAME_AS_STREAM(static_cast<const void*>(nullptr));
    // &object is an int*, which streams as an address, like the void* cases above.
    CORVANE_SAME_AS_STREAM(&object);
    // Default stream formatting keeps six significant digits, so 0.1 gives "0.1" and 1e300 gives
    // "1e+300".
    CORVANE_SAME_AS_STREAM(0.1);
    CORVANE_SAME_AS_STREAM(1e300);
    CORVANE_SAME_AS_STREAM(2.5f);
#undef CORVANE_SAME_AS_STREAM
    // A null text adds nothing (the stream would stop taking anything at all).
    EXPECT_EQ((tstrings::any() << "a" << static_cast<const char*>(nullptr) << "b").str(), "ab");
}

// The result holds the formatted text without a terminating null, so its size equals the text's
// length for every length tried, from 0 to 5000.
TEST(TstringsUnsafeFormat, ReturnsTheWholeTextWithoutTerminator) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{300}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        const std::string result = tstrings::unsafe_format("%s", text.c_str());
        EXPECT_EQ(result, text);
    }
    // "%zu" with a size_t checks that length modifiers reach the formatter along with the other
    // conversions.
    EXPECT_EQ(tstrings::unsafe_format("%s=%d (%c) %zu", "argc", -3, 'z', std::size_t{7}), "argc=-3 (z) 7");
}

TEST(TstringsUnsafeFormat, RaisesInvalidArgumentForNullFormatAndFormatterFailure) {
    const char* const noFormat = nullptr;
    try {
        // FAIL() after the call turns a return without an exception into a test failure.
        tstrings::unsafe_format(noFormat);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Destination buffer can't be NULL");
    }
    // A wide character that has no multibyte form in the C locale makes the formatter fail:
    // more room cannot help, so the call must end with an error rather than grow forever.
    const wchar_t wide[] = {static_cast<wchar_t>(0x100), 0};
    try {
        // The %ls case fails in the formatter itself, and the message quotes the format string
        // that could not be formatted.
        tstrings::unsafe_format("%ls", wide);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unsafe_format: cannot format \"%ls\"");
    }
}
