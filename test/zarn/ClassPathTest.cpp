#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ClassPath.h"
#include "TestSupport.h"

namespace zarn {
namespace {

// Directory order is the system's, so a test compares sets of entries.
std::vector<std::string> entries(const std::string& classPath) {
    // Splits on ':' and keeps empty entries, then sorts. For example "a::x" gives {"", "a", "x"}
    // and "" gives {""}.
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const auto end = classPath.find(':', start);
        result.push_back(classPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The lib directory mixes names that should and should not match, plus a subdirectory named like a
// jar. The empty directory holds nothing to expand.
class ClassPathWildcards : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"lib/b.jar", "lib/a.JAR", "lib/.hidden.jar", "lib/c.Jar", "lib/d.zip", "lib/jar"}) {
            testsupport::writeFile(dir / name, "");
        }
        testsupport::makeDirs(dir / "lib/sub.jar");
        testsupport::makeDirs(dir / "empty");
    }

    // Each test gets its own TempDir. dir / name yields a path string, as the std::string
    // initialisations below rely on.
    testsupport::TempDir dir{"zarn-classpath"};
};

TEST_F(ClassPathWildcards, StarEntriesBecomeTheJarsOfTheirDirectory) {
    const std::string lib = dir / "lib/";
    EXPECT_EQ(entries("/x:" + lib + "b.jar:" + lib + "a.JAR:" + lib + ".hidden.jar:" + lib + "sub.jar"),
              entries(expandClassPathWildcards("/x:" + lib + "*")));
}

// Each of these is kept verbatim: a directory with no matching names, a missing directory, a star
// with more after it, a star not preceded by a slash, plain entries and the empty class path.
TEST_F(ClassPathWildcards, EntriesWithoutMatchesOrOtherStarsStayAsTheyAre) {
    for (const std::string& classPath :
         {dir / "empty/*", dir / "missing/*", dir / "lib/*.jar", dir / "lib*", std::string("a:b"), std::string("")}) {
        SCOPED_TRACE(classPath);
        EXPECT_EQ(classPath, expandClassPathWildcards(classPath));
    }
}

// A bare "*" expands the current directory, and the names come out without any directory prefix.
// The empty entry and "x" pass through unchanged.
TEST_F(ClassPathWildcards, ABareStarMeansTheCurrentDirectory) {
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir / "lib");
    const std::string expanded = expandClassPathWildcards("*::x");
    // The previous directory is restored before the comparison, so the remaining tests run where
    // they started even if the expectation fails.
    std::filesystem::current_path(previous);
    EXPECT_EQ(entries("b.jar:a.JAR:.hidden.jar:sub.jar::x"), entries(expanded));
}

}  // namespace
}  // namespace zarn
