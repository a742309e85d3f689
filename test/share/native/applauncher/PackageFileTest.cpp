/*
 * Tests PackageFile::loadFromAppDir, which takes the first line of the ".package" file in an
 * application directory as the package name. The fixture routes the default logger into
 * CapturingAppender for each test and restores it afterwards, so each case can compare the exact
 * trace and warning records along with the name. Cases cover a missing or empty file, line
 * endings, blanks, the maxNameLength limit, an unreadable entry and a trailing slash on the
 * directory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Log.h"
#include "PackageFile.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// Keeps every record as "LEVEL file:line func: text".
class CapturingAppender : public LogAppender {
public:
    void append(const LogEvent& e) override {
        lines.push_back(e.logLevel + " " + e.fileName + ":" + std::to_string(e.lineNum) + " " + e.funcName + ": " +
                        e.message);
    }
    std::vector<std::string> lines;
};

class PackageFileTest : public ::testing::Test {
protected:
    // SetUp saves the current appender and TearDown puts it back. This keeps other tests' records
    // out of capture and stops the logger from pointing at an appender that no longer exists.
    void SetUp() override {
        saved = &Logger::defaultLogger().getAppender();
        Logger::defaultLogger().setAppender(capture);
    }
    void TearDown() override { Logger::defaultLogger().setAppender(*saved); }

    std::string readTrace() const {
        return "TRACE PackageFile.cpp:45 loadFromAppDir: Read \"" + packagePath + "\" package file";
    }
    static std::string nameTrace(const std::string& name) {
        return "TRACE PackageFile.cpp:55 loadFromAppDir: Package name is [" + name + "]";
    }

    LogAppender* saved = nullptr;
    CapturingAppender capture;
    TempDir dir;
    // Initialised after dir because it is declared later, so the path is built from the temporary
    // directory that already exists.
    const std::string packagePath = dir / ".package";
};

struct PackageCase {
    const char* name;
    std::optional<std::string> content;  // no ".package" at all when empty
    std::string expectedName;
    // Whether the "Package name is" trace is expected. A missing file and an empty file produce
    // none, while a file starting with a line feed traces an empty name.
    bool nameTraced;
};

TEST_F(PackageFileTest, ReadsTheFirstLineByteForByte) {
    const PackageCase cases[] = {
        {"no package file", std::nullopt, "", false},
        {"name and further lines", "com.example.demo\nsecond line\n", "com.example.demo", true},
        {"no line feed at the end", "com.example.demo", "com.example.demo", true},
        {"CR before the LF stays", "com.example.demo\r\nx\r\n", "com.example.demo\r", true},
        {"blanks are kept", " Demo App \n", " Demo App ", true},
        {"empty file", "", "", false},
        {"starts with a line feed", "\ncom.example.demo\n", "", true},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file so the nullopt case really has no file. Removing a file
        // that is not there only returns an error code, which is ignored.
        std::remove(packagePath.c_str());
        if (c.content) {
            testsupport::writeFile(packagePath, *c.content);
        }
        capture.lines.clear();

        EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), c.expectedName);

        std::vector<std::string> expectedTrace;
        if (c.content) {
            expectedTrace.push_back(readTrace());
        }
        if (c.nameTraced) {
            expectedTrace.push_back(nameTrace(c.expectedName));
        }
        EXPECT_EQ(capture.lines, expectedTrace);
    }
}

TEST_F(PackageFileTest, FirstLineLongerThanANameCanBeIsDropped) {
    // A name of exactly maxNameLength bytes is kept. One more byte drops the name with a warning,
    // whether or not a line feed follows.
    const std::string longest(PackageFile::maxNameLength, 'n');
    const struct {
        const char* name;
        std::string content;
        std::string expectedName;
    } cases[] = {
        {"longest name with a line feed", longest + "\nrest", longest},
        {"longest name without a line feed", longest, longest},
        {"one byte longer", longest + "n\n", ""},
        {"one byte longer at the end of the file", longest + "n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(packagePath, c.content);
        capture.lines.clear();

        EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), c.expectedName);
        const std::string last = c.expectedName.empty()
                                     ? "WARNING PackageFile.cpp:52 loadFromAppDir: Package name ignored. The first "
                                       "line of \"" +
                                           packagePath + "\" is longer than 4096 bytes"
                                     : nameTrace(c.expectedName);
        EXPECT_EQ(capture.lines, (std::vector<std::string>{readTrace(), last}));
    }
}

TEST_F(PackageFileTest, UnreadableEntryGivesAnEmptyName) {
    // A directory where the file should be still produces the read trace, but it yields an empty
    // name and no warning.
    testsupport::makeDirs(packagePath);
    EXPECT_EQ(PackageFile::loadFromAppDir(dir.path()).getPackageName(), "");
    EXPECT_EQ(capture.lines, std::vector<std::string>{readTrace()});
}

TEST_F(PackageFileTest, AppDirWithTrailingSlashIsJoinedWithOneSeparator) {
    testsupport::writeFile(packagePath, "demo\n");
    // With the trailing slash, the read trace must still show packagePath with a single separator.
    EXPECT_EQ(PackageFile::loadFromAppDir(dir.path() + "/").getPackageName(), "demo");
    EXPECT_EQ(capture.lines, (std::vector<std::string>{readTrace(), nameTrace("demo")}));
}

}  // namespace
