/*
 * Tests the error helpers: how makeMessage and makeException build "file(line) at func(): text"
 * from a source position, how reportError and reportUnknownError write ERROR records to the
 * default logger, how joinErrorMessages joins two messages, and how lastCRTError turns errno into
 * text. The logging tests point the default logger at a RecordingAppender through
 * DefaultLoggerRecorder. It swaps the recorder in on construction and puts the previous appender
 * back on destruction, so each test keeps it alive until its last check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "Log.h"

namespace {

// One logged event, cut down to the fields the tests compare. operator== and operator<< let
// EXPECT_EQ compare whole vectors of records and print a readable difference when they don't
// match.
struct Record {
    std::string logLevel, fileName;
    int lineNum;
    std::string funcName, message;
    bool operator==(const Record& o) const {
        return logLevel == o.logLevel && fileName == o.fileName && lineNum == o.lineNum && funcName == o.funcName &&
               message == o.message;
    }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.logLevel << " " << r.fileName << ":" << r.lineNum << " (" << r.funcName << ") " << r.message;
}

class RecordingAppender : public LogAppender {
public:
    void append(const LogEvent& e) override {
        // Copies the event's fields into a new Record, so the records stay valid after the event
        // itself is gone.
        records.push_back({e.logLevel, e.fileName, e.lineNum, e.funcName, e.message});
    }
    std::vector<Record> records;
};

// Points the default logger at a recorder for the length of one test.
class DefaultLoggerRecorder {
public:
    // The previous appender is held by reference, so it must outlive this object. Leaving the
    // test's scope puts it back, including an early return from a failed ASSERT.
    DefaultLoggerRecorder() : saved(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(recorder);
    }
    ~DefaultLoggerRecorder() { Logger::defaultLogger().setAppender(saved); }
    // Copying is deleted because the logger refers to this object's own recorder, and a copy would
    // hold a different one.
    DefaultLoggerRecorder(const DefaultLoggerRecorder&) = delete;
    DefaultLoggerRecorder& operator=(const DefaultLoggerRecorder&) = delete;

    const std::vector<Record>& records() const { return recorder.records; }

private:
    LogAppender& saved;
    RecordingAppender recorder;
};

}  // namespace

// Only the text after the last '/' or '\\' is kept, whichever kind it is. For "dir/" that leaves
// an empty name, giving "(87) at F(): M".
TEST(ErrorHandling, ComposedMessageShowsLastComponentLineAndFunction) {
    const struct {
        const char* file;
        std::string expected;
    } cases[] = {
        {"/src/share/native/applauncher/CfgFile.cpp", "CfgFile.cpp(87) at F(): M"},
        {"CfgFile.cpp", "CfgFile.cpp(87) at F(): M"},
        {"C:\\src\\share\\CfgFile.cpp", "CfgFile.cpp(87) at F(): M"},
        {"src\\mixed/dir\\Unit.cpp", "Unit.cpp(87) at F(): M"},
        {"dir/", "(87) at F(): M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(makeMessage(std::runtime_error("M"), SourceCodePos{c.file, "F", 87}), c.expected);
    }
}

// rawMessage keeps the text as it was given, while what() adds the position in front. For example,
// "/a/b/JvmLauncher.cpp" at 87 becomes "JvmLauncher.cpp(87) at operator void *(): " followed by
// the text.
TEST(ErrorHandling, MakeExceptionKeepsRawTextAndComposesWhat) {
    const SourceCodePos pos{"/a/b/JvmLauncher.cpp", "operator void *", 87};
    const std::string name = "libzarn.dylib";
    const auto fromBuilder = makeException(tstrings::any() << "Cannot load " << name << " (" << 2 << ")", pos);
    EXPECT_STREQ(fromBuilder.rawMessage(), "Cannot load libzarn.dylib (2)");
    EXPECT_STREQ(fromBuilder.what(), "JvmLauncher.cpp(87) at operator void *(): Cannot load libzarn.dylib (2)");

    const auto fromLiteral = makeException("Plain", pos);
    EXPECT_STREQ(fromLiteral.rawMessage(), "Plain");
    EXPECT_STREQ(fromLiteral.what(), "JvmLauncher.cpp(87) at operator void *(): Plain");

    // The frame catches CvErrorBase, rethrows and catches the same object as runtime_error.
    try {
        try {
            // CV_SOURCE_POS takes this test file as the file, so what() starts with
            // "ErrorHandlingTest.cpp(12)". The bare throw rethrows the same object, which the
            // outer handler catches as std::runtime_error.
            throw makeException(std::string("from string"), CV_SOURCE_POS("raiser", 12));
        } catch (const CvErrorBase& e) {
            EXPECT_STREQ(e.rawMessage(), "from string");
            throw;
        }
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ErrorHandlingTest.cpp(12) at raiser(): from string");
    }
}

// Each record carries the position passed to the report call, not the one stored in the exception.
// The exception's own position shows up only inside its what() text, quoted in the message.
TEST(ErrorHandling, ReportsWriteOneErrorRecordAtTheHandlersPosition) {
    const DefaultLoggerRecorder recorder;
    const SourceCodePos handler{"/src/share/native/common/app.cpp", "launch", 179};
    reportError(handler, makeException("No main class", SourceCodePos{"x/CfgFile.cpp", "load", 42}));
    reportError(handler, std::runtime_error("plain text"));
    // reportUnknownError takes no exception, so its message is fixed and its position is exactly
    // the one given.
    reportUnknownError(SourceCodePos{"dir\\Unit.cpp", "~Guard", 82});
    const std::vector<Record> expected = {
        {"ERROR", "app.cpp", 179, "launch", "Exception with message 'CfgFile.cpp(42) at load(): No main class' caught"},
        {"ERROR", "app.cpp", 179, "launch", "Exception with message 'plain text' caught"},
        {"ERROR", "Unit.cpp", 82, "~Guard", "Unknown exception caught"},
    };
    EXPECT_EQ(recorder.records(), expected);
}

TEST(ErrorHandling, ReportsIgnoreTheLoggersThreshold) {
    const DefaultLoggerRecorder recorder;
    // Error is the highest level, so no threshold can hide it; check the call does no test of
    // its own by raising the threshold above every defined level.
    Logger::defaultLogger().setLogLevel(static_cast<Logger::LogLevel>(4));
    reportUnknownError(SourceCodePos{"u.cpp", "f", 1});
    reportError(SourceCodePos{"u.cpp", "f", 2}, std::runtime_error("t"));
    // The threshold is set back to Trace so the raised level does not carry into later tests; the
    // recorder restores only the appender.
    Logger::defaultLogger().setLogLevel(Logger::Trace);
    EXPECT_EQ(recorder.records().size(), 2u);
}

// After ".", ":", ";", ",", "!" or "?" only a space is added; any other ending gets ". " as well,
// so "Failed)" plus "x" gives "Failed). x". The first part loses only trailing whitespace ("
// lead" keeps its leading spaces), and the second is trimmed at both ends. When either part is
// then empty, the other is returned alone with no separator.
TEST(ErrorHandling, JoinErrorMessages) {
    const struct {
        std::string a, b, expected;
    } cases[] = {
        {"Failed.", "Retry", "Failed. Retry"},
        {"Failed:", "x", "Failed: x"},
        {"A;", "b", "A; b"},
        {"A,", "b", "A, b"},
        {"A!", "b", "A! b"},
        {"A?", "b", "A? b"},
        {"Failed", "Retry", "Failed. Retry"},
        {"Failed)", "x", "Failed). x"},
        {"Failed.   ", "  Retry \n", "Failed. Retry"},
        {"  lead", "b", "  lead. b"},
        {"", "  b  ", "b"},
        {" \t ", "b", "b"},
        {"Failed  ", " \t ", "Failed"},
        {"Failed.", "", "Failed."},
        {"", "", ""},
        {"  ", "  ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.a + "' + '" + c.b + "'");
        EXPECT_EQ(joinErrorMessages(c.a, c.b), c.expected);
    }
}

// open fails because the directory does not exist, and lastCRTError reads the errno that call left
// behind. Setting errno by hand then shows that it reads whatever errno holds at the moment it is
// called.
TEST(ErrorHandling, LastCRTErrorIsTheTextOfTheFailedCallsErrno) {
    ASSERT_EQ(open("/nonexistent-corvane-dir/file", O_RDONLY), -1);
    EXPECT_EQ(lastCRTError(), "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(lastCRTError(), "Permission denied");
}
