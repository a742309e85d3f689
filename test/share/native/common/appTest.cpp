// The launch frame, run in a real process (the framedriver fixture), because what it promises is
// the exit status and the exact lines on standard error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DefaultAppenderGuard.h"
#include "ErrorHandling.h"
#include "Log.h"
#include "TestSupport.h"
#include "app.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::splitLines;
using Lines = std::vector<std::string>;

namespace {

// The lines expected on standard error when CORVANE_DEBUG is "true". They use a one-line "[LEVEL]
// file:line: text" form, unlike the two-line form StreamLogAppender writes. The entry and exit
// records frame everything else.
const char* const kEntry = "[TRACE] app.cpp:123: Entering launch";
const char* const kExit = "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:123)";
// The report keeps app.cpp:179 as its own position, while the quoted what() text carries the
// raiser's position, FrameDriver.cpp(1012).
const char* const kCvErrorRecord =
    "[ERROR] app.cpp:179: Exception with message 'FrameDriver.cpp(1012) at startRaisingCvError(): Bundle 'Demo' is "
    "broken' caught";
const char* const kUnknownRecord = "[ERROR] app.cpp:179: Unknown exception caught";

// Runs the driver with each step as an argument and sets CORVANE_DEBUG to debug. The traces below
// print an empty optional as "unset".
ProcessResult runDriver(const std::vector<std::string>& steps, const std::optional<std::string>& debug) {
    ProcessOptions options;
    options.env["CORVANE_DEBUG"] = debug;
    return runProcess(CORVANE_TEST_FRAME_DRIVER, steps, options);
}

// One start-up function per kind of outcome, as the driver runs it.
struct Outcome {
    // step names what the driver runs. exitCode is the process status, and lastError is the one
    // line left on standard error when debug is off.
    const char* step;
    int exitCode;
    const char* startUpRecord;  // the TRACE record the start-up function writes first
    const char* errorRecord;    // null when the start-up function returns
    const char* lastError;      // null when the start-up function returns
};

// The order matters: later code uses kOutcomes[1] as the "cverror" outcome.
const Outcome kOutcomes[] = {
    {"return", 0, "[TRACE] FrameDriver.cpp:1001: start-up returns", nullptr, nullptr},
    {"cverror", 1, "[TRACE] FrameDriver.cpp:1011: start-up raises", kCvErrorRecord, "Bundle 'Demo' is broken"},
    // A plain runtime_error shows the system's text for errno (EACCES), not its own text.
    {"runtime", 1, "[TRACE] FrameDriver.cpp:1021: start-up throws",
     "[ERROR] app.cpp:179: Exception with message 'plain runtime failure' caught", "Permission denied"},
    // A standard exception that is not a runtime_error counts as unknown.
    {"logic", 1, "[TRACE] FrameDriver.cpp:1031: start-up throws", kUnknownRecord, "Unknown error"},
    {"unknown", 1, "[TRACE] FrameDriver.cpp:1041: start-up throws", kUnknownRecord, "Unknown error"},
};

// With debug on: the entry record, the start-up function's own record, then on failure the error
// report and the last error text, and always the exit record last.
Lines debugOnLines(const Outcome& o) {
    Lines lines{kEntry, o.startUpRecord};
    if (o.errorRecord) {
        lines.push_back(o.errorRecord);
        lines.push_back(o.lastError);
    }
    lines.push_back(kExit);
    return lines;
}

// With debug off, only the last error text reaches standard error, and nothing at all on success.
Lines debugOffLines(const Outcome& o) {
    return o.lastError ? Lines{o.lastError} : Lines{};
}

}  // namespace

// Only the exact text "true" turns debug on. Unset, empty, other letter case, surrounding spaces,
// "1" and "false" all behave as off.
TEST(LaunchFrameProcess, DebugOffShowsOnlyTheLastErrorForEveryValueButExactlyTrue) {
    const std::optional<std::string> offValues[] = {std::nullopt, "", "TRUE", "True", "1", "true ", " true", "false"};
    for (const Outcome& o : kOutcomes) {
        for (const auto& debug : offValues) {
            SCOPED_TRACE(std::string(o.step) + " with CORVANE_DEBUG " + (debug ? "'" + *debug + "'" : "unset"));
            const ProcessResult r = runDriver({o.step}, debug);
            EXPECT_EQ(r.exitCode, o.exitCode);
            EXPECT_EQ(splitLines(r.err), debugOffLines(o));
            // After the frame has returned, the last error message is gone.
            EXPECT_EQ(r.out, "launch=" + std::to_string(o.exitCode) + " lastErrorMsg=[]\n");
        }
    }
}

TEST(LaunchFrameProcess, DebugOnShowsTracerRecordsAroundTheErrorRecordAndTheLastError) {
    for (const Outcome& o : kOutcomes) {
        SCOPED_TRACE(o.step);
        const ProcessResult r = runDriver({o.step}, "true");
        EXPECT_EQ(r.exitCode, o.exitCode);
        EXPECT_EQ(splitLines(r.err), debugOnLines(o));
        EXPECT_EQ(r.out, "launch=" + std::to_string(o.exitCode) + " lastErrorMsg=[]\n");
    }
}

TEST(LaunchFrameProcess, SecondLaunchRepeatsTheFrameAndKeepsTheChosenAppender) {
    // The trailing "log" step writes one record from main after both frames have returned: it
    // shows that the chosen appender (standard or nop) stays in place, and no tee is left over.
    const Lines afterFailureOn = {kEntry,
                                  "[TRACE] FrameDriver.cpp:1011: start-up raises",
                                  kCvErrorRecord,
                                  "Bundle 'Demo' is broken",
                                  kExit,
                                  kEntry,
                                  "[TRACE] FrameDriver.cpp:1041: start-up throws",
                                  kUnknownRecord,
                                  "Unknown error",
                                  kExit,
                                  "[TRACE] FrameDriver.cpp:1051: record from main"};
    const Lines afterSuccessOn = {kEntry,
                                  "[TRACE] FrameDriver.cpp:1011: start-up raises",
                                  kCvErrorRecord,
                                  "Bundle 'Demo' is broken",
                                  kExit,
                                  kEntry,
                                  "[TRACE] FrameDriver.cpp:1001: start-up returns",
                                  kExit,
                                  "[TRACE] FrameDriver.cpp:1051: record from main"};
    const struct {
        std::vector<std::string> steps;
        std::optional<std::string> debug;
        // The process status follows the second launch, so it is 0 when that launch returns even
        // after a failed first one. out still shows each launch's own result.
        int exitCode;
        Lines err;
        std::string out;
    } cases[] = {
        {{"cverror", "unknown", "log"},
         "true",
         1,
         afterFailureOn,
         "launch=1 lastErrorMsg=[]\nlaunch=1 lastErrorMsg=[]\n"},
        {{"cverror", "unknown", "log"},
         std::nullopt,
         1,
         {"Bundle 'Demo' is broken", "Unknown error"},
         "launch=1 lastErrorMsg=[]\nlaunch=1 lastErrorMsg=[]\n"},
        {{"cverror", "return", "log"},
         "true",
         0,
         afterSuccessOn,
         "launch=1 lastErrorMsg=[]\nlaunch=0 lastErrorMsg=[]\n"},
        {{"cverror", "return", "log"},
         std::nullopt,
         0,
         {"Bundle 'Demo' is broken"},
         "launch=1 lastErrorMsg=[]\nlaunch=0 lastErrorMsg=[]\n"},
    };
    for (const auto& c : cases) {
        // steps[1] names the second launch's outcome, which together with the debug setting tells
        // the four cases apart.
        SCOPED_TRACE(c.steps[1] + (c.debug ? " debug on" : " debug off"));
        const ProcessResult r = runDriver(c.steps, c.debug);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(splitLines(r.err), c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

// With a given appender, standard error holds only that appender's line. The bracketed last error
// message is already set when the report reaches it, and the plain last error line is absent.
TEST(LaunchFrameProcess, GivenLastErrorAppenderReplacesTheDefaultOneAndSeesTheMessage) {
    const ProcessResult r = runDriver({"custom"}, std::nullopt);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(splitLines(r.err),
              Lines{"custom: [Bundle 'Demo' is broken] Exception with message 'FrameDriver.cpp(1012) at "
                    "startRaisingCvError(): Bundle 'Demo' is broken' caught"});
}

// Running "default" must match running "cverror", the null-appender case, byte for byte on both
// streams, with debug off and on.
TEST(LaunchFrameProcess, DefaultLastErrorAppenderIsTheOneANullAppenderSelects) {
    for (const std::optional<std::string>& debug : {std::optional<std::string>(), std::optional<std::string>("true")}) {
        SCOPED_TRACE(debug.value_or("(unset)"));
        const ProcessResult byNull = runDriver({"cverror"}, debug);
        const ProcessResult byDefault = runDriver({"default"}, debug);
        EXPECT_EQ(byDefault.exitCode, 1);
        EXPECT_EQ(splitLines(byDefault.err), debug ? debugOnLines(kOutcomes[1]) : Lines{"Bundle 'Demo' is broken"});
        EXPECT_EQ(byDefault.out, byNull.out);
        EXPECT_EQ(byDefault.err, byNull.err);
    }
}

TEST(LaunchFrameProcess, DefaultLoggerWritesToStandardOutputUntilAFrameChoosesAnAppender) {
    // Before any frame, CORVANE_DEBUG decides nothing: records go to standard output in the
    // two-line format.
    const ProcessResult r = runDriver({"log"}, "true");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[FrameDriver.cpp:1051 (main)]\n\tTRACE: record from main\n");
    EXPECT_EQ(r.err, "");
}

namespace {

// Records each message together with app::lastErrorMsg() at the moment of the event, to show
// whether the message is set while the report is logged.
class RecordingAppender : public LogAppender {
public:
    void append(const LogEvent& e) override {
        messages.push_back(e.message);
        lastErrorMsgs.push_back(app::lastErrorMsg());
    }
    std::vector<std::string> messages;
    std::vector<std::string> lastErrorMsgs;
};

void raiseMissingRuntime() {
    // CV_SOURCE_POS takes this file, so the report quotes "appTest.cpp(77) at
    // raiseMissingRuntime()".
    throw makeException("No runtime found", CV_SOURCE_POS("raiseMissingRuntime", 77));
}

void doNothing() {}

}  // namespace

TEST(LaunchFrame, LastErrorAppenderReceivesOnlyTheFailureReportWhileTheMessageIsSet) {
    const testsupport::DefaultAppenderGuard guard;
    const struct {
        app::LauncherFunc func;
        int result;
        std::vector<std::string> messages;
        std::vector<std::string> lastErrorMsgs;
    } cases[] = {
        {raiseMissingRuntime,
         1,
         {"Exception with message 'appTest.cpp(77) at raiseMissingRuntime(): No runtime found' caught"},
         {"No runtime found"}},
        {doNothing, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        RecordingAppender extra;
        // With std::nothrow, launch returns 1 when the function throws and 0 when it returns.
        // extra receives only the failure report, and lastErrorMsg is empty again once launch has
        // returned.
        EXPECT_EQ(app::launch(std::nothrow, c.func, &extra), c.result);
        EXPECT_EQ(extra.messages, c.messages);
        EXPECT_EQ(extra.lastErrorMsgs, c.lastErrorMsgs);
        EXPECT_EQ(app::lastErrorMsg(), "");
    }
}
