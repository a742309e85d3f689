/*
 * Tests the logging classes: Logger's threshold test and event building, the text that
 * StreamLogAppender and FileLogAppender write, how TeeLogAppender and WithExtraLogAppender pass
 * events on, and when ScopeTracer writes its entry and exit records. Most tests capture events
 * with a RecordingAppender that writes one tagged line per event into a shared vector, so the
 * order across several appenders can be checked. Logger::log does not test the level, so filtering
 * is left to callers such as ScopeTracer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CStdio.h"
#include "DefaultAppenderGuard.h"
#include "Log.h"

namespace {

// Keeps each event as one line "LEVEL file:line (func) text", tagged with its appender's name.
class RecordingAppender : public LogAppender {
public:
    // sink is held by reference, so the vector must outlive the appender. Appenders that share one
    // sink show their relative order through the name prefix on each line.
    RecordingAppender(std::vector<std::string>& sink, std::string name) : sink(sink), name(std::move(name)) {}
    void append(const LogEvent& e) override {
        sink.push_back(name + ": " + e.logLevel + " " + e.fileName + ":" + std::to_string(e.lineNum) + " (" +
                       e.funcName + ") " + e.message);
    }

private:
    std::vector<std::string>& sink;
    std::string name;
};

using Lines = std::vector<std::string>;

}  // namespace

// isLoggable is true when the level is at or above the threshold. Values outside the named levels
// compare as plain numbers, so 7 passes a Warning threshold.
TEST(Logger, IsLoggableComparesWithTheThreshold) {
    Lines sink;
    RecordingAppender appender(sink, "a");
    Logger logger(appender, Logger::Trace);
    for (const auto level : {Logger::Trace, Logger::Info, Logger::Warning, Logger::Error}) {
        EXPECT_TRUE(logger.isLoggable(level)) << level;
    }
    logger.setLogLevel(Logger::Warning);
    EXPECT_FALSE(logger.isLoggable(Logger::Trace));
    EXPECT_FALSE(logger.isLoggable(Logger::Info));
    EXPECT_TRUE(logger.isLoggable(Logger::Warning));
    EXPECT_TRUE(logger.isLoggable(Logger::Error));
    // Signed comparison: a negative level is below every threshold.
    EXPECT_FALSE(logger.isLoggable(static_cast<Logger::LogLevel>(-1)));
    EXPECT_TRUE(logger.isLoggable(static_cast<Logger::LogLevel>(7)));
    // isLoggable only answers; it never writes an event.
    EXPECT_TRUE(sink.empty());
}

// The file name is cut to its last component whatever separator the path uses, and a level with no
// name is written as "UNKNOWN". The "text N" suffix shows that Trace through Error are 0 to 3.
TEST(Logger, LogBuildsOneEventWithoutLevelTest) {
    Lines sink;
    RecordingAppender appender(sink, "a");
    const Logger logger(appender, Logger::Error);  // log itself tests nothing
    const struct {
        int level;
        const char* file;
    } cases[] = {
        {Logger::Trace, "/src/share/native/applauncher/CfgFile.cpp"},
        {Logger::Info, "C:\\src\\CfgFile.cpp"},
        {Logger::Warning, "CfgFile.cpp"},
        {Logger::Error, "a\\b/CfgFile.cpp"},
        {7, "/x/CfgFile.cpp"},
        {-1, "/x/CfgFile.cpp"},
    };
    for (const auto& c : cases) {
        logger.log(static_cast<Logger::LogLevel>(c.level), c.file, 42, "load", "text " + std::to_string(c.level));
    }
    EXPECT_EQ(sink, (Lines{
                        "a: TRACE CfgFile.cpp:42 (load) text 0",
                        "a: INFO CfgFile.cpp:42 (load) text 1",
                        "a: WARNING CfgFile.cpp:42 (load) text 2",
                        "a: ERROR CfgFile.cpp:42 (load) text 3",
                        "a: UNKNOWN CfgFile.cpp:42 (load) text 7",
                        "a: UNKNOWN CfgFile.cpp:42 (load) text -1",
                    }));
}

// Each record becomes a header "[file:line (func)]" followed by a tab-indented "LEVEL: text" line.
// An empty function name or message stays empty, and a negative line number is printed as it is.
TEST(StreamLogAppender, WritesTwoLinesPerRecord) {
    std::ostringstream out;
    StreamLogAppender appender(out);
    const Logger logger(appender, Logger::Trace);
    logger.log(Logger::Trace, "/src/dir/Unit.cpp", 42, "F", "T");
    logger.log(Logger::Error, "Unit.cpp", -5, "", "");
    EXPECT_EQ(out.str(), "[Unit.cpp:42 (F)]\n\tTRACE: T\n[Unit.cpp:-5 ()]\n\tERROR: \n");
}

// The default logger's first appender writes to a C stream; it must write what StreamLogAppender writes.
TEST(FileLogAppender, WritesWhatStreamLogAppenderWrites) {
    const UniqueFile file(std::tmpfile());
    // std::tmpfile can return null, so the test stops here rather than hand null to
    // FileLogAppender.
    ASSERT_NE(file, nullptr);
    FileLogAppender toFile(file.get());
    std::ostringstream out;
    StreamLogAppender toStream(out);
    for (LogAppender* appender : {static_cast<LogAppender*>(&toFile), static_cast<LogAppender*>(&toStream)}) {
        const Logger logger(*appender, Logger::Trace);
        logger.log(Logger::Trace, "/src/dir/Unit.cpp", 42, "F", "T");
        logger.log(Logger::Error, "Unit.cpp", -5, "", "");
    }
    // An update stream needs a positioning call such as rewind before it switches from writing to
    // reading; rewind also moves back to the start.
    std::rewind(file.get());
    std::string written;
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        written += static_cast<char>(c);
    }
    EXPECT_EQ(written, "[Unit.cpp:42 (F)]\n\tTRACE: T\n[Unit.cpp:-5 ()]\n\tERROR: \n");
    EXPECT_EQ(written, out.str());
}

// TeeLogAppender passes each event to its first appender and then to its second, skipping a null
// one. With both null, the event goes nowhere.
TEST(TeeLogAppender, ForwardsToFirstThenSecondSkippingNull) {
    Lines sink;
    RecordingAppender a(sink, "a");
    RecordingAppender b(sink, "b");
    const struct {
        LogAppender* first;
        LogAppender* second;
        Lines expected;
    } cases[] = {
        {&a, &b, {"a: INFO u.cpp:1 (f) m", "b: INFO u.cpp:1 (f) m"}},
        {&b, &a, {"b: INFO u.cpp:1 (f) m", "a: INFO u.cpp:1 (f) m"}},
        {nullptr, &b, {"b: INFO u.cpp:1 (f) m"}},
        {&a, nullptr, {"a: INFO u.cpp:1 (f) m"}},
        {nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.size());
        // The sink is cleared before each case, so the expected list holds only that case's lines.
        sink.clear();
        TeeLogAppender tee(c.first, c.second);
        Logger(tee, Logger::Trace).log(Logger::Info, "u.cpp", 1, "f", "m");
        EXPECT_EQ(sink, c.expected);
    }
}

TEST(WithExtraLogAppender, TeesTheDefaultLoggerAndRestoresItsAppender) {
    const testsupport::DefaultAppenderGuard guard;
    Lines sink;
    RecordingAppender before(sink, "before");
    RecordingAppender extra(sink, "extra");
    Logger::defaultLogger().setAppender(before);
    {
        // While this object exists, the default logger sends each event to its earlier appender
        // and then to extra. Leaving the scope makes the earlier appender the default logger's
        // appender again.
        const WithExtraLogAppender with(extra);
        Logger::defaultLogger().log(Logger::Trace, "u.cpp", 1, "f", "inside");
    }
    EXPECT_EQ(&Logger::defaultLogger().getAppender(), &before);
    Logger::defaultLogger().log(Logger::Trace, "u.cpp", 2, "f", "after");
    EXPECT_EQ(sink, (Lines{"before: TRACE u.cpp:1 (f) inside", "extra: TRACE u.cpp:1 (f) inside",
                           "before: TRACE u.cpp:2 (f) after"}));
}

TEST(ScopeTracer, WritesEntryAndExitRecordsOnlyWhenLoggableAtConstruction) {
    Lines sink;
    RecordingAppender appender(sink, "a");
    Logger logger(appender, Logger::Trace);
    {
        const Logger::ScopeTracer tracer(logger, Logger::Trace, "/src/share/native/common/app.cpp", 123, "launch",
                                         "launch");
        logger.log(Logger::Trace, "x.cpp", 5, "g", "inner");
        // Decided once: raising the threshold now does not drop the exit record.
        logger.setLogLevel(Logger::Error);
    }
    EXPECT_EQ(sink, (Lines{"a: TRACE app.cpp:123 (launch) Entering launch", "a: TRACE x.cpp:5 (g) inner",
                           "a: TRACE app.cpp:0 (launch) Exiting launch (entered at app.cpp:123)"}));

    sink.clear();
    logger.setLogLevel(Logger::Warning);
    {
        // Info is below the Warning threshold when the tracer is built, so neither record is
        // written.
        const Logger::ScopeTracer tracer(logger, Logger::Info, "dir\\Unit.cpp", 9, "f", "scope");
        // Lowering the threshold now does not bring the exit record back.
        logger.setLogLevel(Logger::Trace);
    }
    EXPECT_TRUE(sink.empty());

    { const Logger::ScopeTracer tracer(logger, Logger::Warning, "dir\\Unit.cpp", 9, "f", "scope"); }
    EXPECT_EQ(sink, (Lines{"a: WARNING Unit.cpp:9 (f) Entering scope",
                           "a: WARNING Unit.cpp:0 (f) Exiting scope (entered at Unit.cpp:9)"}));
}
