/*
 * Table-driven tests of the FileUtils path helpers, which treat both '/' and '\\' as directory
 * separators, while pathSeparator is ':'. Each test runs its cases through one helper under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include <gtest/gtest.h>

#include <string>

#include "FileUtils.h"

namespace {

// OneArg and TwoArgs hold the inputs and the expected result of one case, for the one-argument and
// two-argument helpers.
struct OneArg {
    std::string path, expected;
};

struct TwoArgs {
    std::string a, b, expected;
};

}  // namespace

TEST(FileUtils, IsDirSeparatorAcceptsBothSlashes) {
    EXPECT_TRUE(FileUtils::isDirSeparator('/'));
    EXPECT_TRUE(FileUtils::isDirSeparator('\\'));
    EXPECT_FALSE(FileUtils::isDirSeparator(':'));
    EXPECT_FALSE(FileUtils::isDirSeparator('.'));
    EXPECT_EQ(FileUtils::pathSeparator, ':');
}

// dirname drops a trailing "." together with the name before it, plus any run of separators at the
// cut. A path with only one component has an empty dirname, with or without a leading separator,
// so "/usr" gives "" rather than "/". ".." is kept as a plain name: "/opt/.." gives "/opt".
TEST(FileUtils, Dirname) {
    const OneArg cases[] = {
        {"/opt/app/lib", "/opt/app"},
        {"/opt/app//lib", "/opt/app"},
        {"/opt/app/", "/opt/app"},
        {"/opt/app/.", "/opt"},
        {"/opt/app\\.", "/opt"},
        {"/opt/app//.", "/opt/app"},  // "/." names the empty last component of "/opt/app/"
        {"opt\\app\\lib", "opt\\app"},
        {"a/b\\c", "a/b"},
        {"/usr", ""},
        {"//usr", ""},
        {"usr", ""},
        {".", ""},
        {"/.", ""},
        {"a/.", ""},
        {"//.", ""},
        {"", ""},
        {"/opt/..", "/opt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::dirname(c.path), c.expected);
    }
}

// basename is the text after the last separator of either kind, so a path ending in a separator
// has an empty basename.
TEST(FileUtils, Basename) {
    const OneArg cases[] = {
        {"/opt/app/lib", "lib"}, {"lib", "lib"}, {"/opt/app/", ""}, {"opt\\lib", "lib"},
        {"a\\b/c", "c"},         {"", ""},       {"/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::basename(c.path), c.expected);
    }
}

// The suffix starts at the last '.' in the last component and is empty when that component has no
// dot or is "..". A leading dot counts, so ".cfg" gives ".cfg". "..x" gives "", while "a..b" gives
// ".b".
TEST(FileUtils, Suffix) {
    const OneArg cases[] = {
        {"file.txt", ".txt"}, {"archive.tar.gz", ".gz"},
        {"/dir.d/file", ""},  {"dir.d\\file", ""},
        {".cfg", ".cfg"},     {"dir/.hidden", ".hidden"},
        {"..", ""},           {"a/..", ""},
        {"a\\..", ""},        {"..x", ""},
        {"a..b", ".b"},       {"name.", "."},
        {"noext", ""},        {"", ""},
        {"a/b..c", ".c"},     {"/x/../app.cfg", ".cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::suffix(c.path), c.expected);
    }
}

// combinePath drops every separator at the end of the first part and one at the start of the
// second, then joins them with a single '/'. So "a//" and "/b" give "a/b", but "a" and "//b" give
// "a//b". When either part is empty, the other comes back unchanged.
TEST(FileUtils, CombinePath) {
    const TwoArgs cases[] = {
        {"", "x", "x"},        {"", "", ""},         {"a/", "", "a/"},
        {"a", "b", "a/b"},     {"a//", "/b", "a/b"}, {"a", "//b", "a//b"},
        {"a\\", "\\b", "a/b"}, {"/", "x", "/x"},     {"/opt/app", "lib/x", "/opt/app/lib/x"},
        {"a", "b/", "a/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("(" + c.a + ", " + c.b + ")");
        EXPECT_EQ(FileUtils::combinePath(c.a, c.b), c.expected);
    }
}

// removeTrailingSlash strips every trailing separator of either kind, so "///" becomes empty.
// normalizePath turns each backslash into '/' one for one; it collapses no runs and leaves "." and
// ".." as they are.
TEST(FileUtils, RemoveTrailingSlashAndNormalizePath) {
    const OneArg trailing[] = {{"a/b//", "a/b"}, {"a\\b\\/", "a\\b"}, {"///", ""}, {"", ""}, {"/a", "/a"}};
    for (const auto& c : trailing) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::removeTrailingSlash(c.path), c.expected);
    }
    const OneArg normalized[] = {
        {"opt\\app\\\\lib", "opt/app//lib"},
        {std::string(40, '\\'), std::string(40, '/')},
        {"a\\./..\\B", "a/./../B"},
        {"", ""},
    };
    for (const auto& c : normalized) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::normalizePath(c.path), c.expected);
    }
}

// replaceSuffix swaps the suffix that suffix() finds, or appends the new one when there is none.
// "a/.." has no suffix, so it gives "a/...cfg", and the suffix of "name." is ".", so it gives
// "name.cfg".
TEST(FileUtils, ReplaceSuffix) {
    const TwoArgs cases[] = {
        {"a.txt", ".cfg", "a.cfg"},       {"a", ".cfg", "a.cfg"},
        {"d.x/f", ".cfg", "d.x/f.cfg"},   {"a.txt", "", "a"},
        {"/b/App", ".cfg", "/b/App.cfg"}, {"a/..", ".cfg", "a/...cfg"},
        {"name.", ".cfg", "name.cfg"},    {"a.tar.gz", ".zip", "a.tar.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("(" + c.a + ", " + c.b + ")");
        EXPECT_EQ(FileUtils::replaceSuffix(c.a, c.b), c.expected);
    }
}
