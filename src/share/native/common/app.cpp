#include "app.h"

#include <cstdio>
#include <memory>

#include "ErrorHandling.h"
#include "FailureNotice.h"
#include "Log.h"
#include "NeverDestroyed.h"
#include "SysInfo.h"

namespace {

// Standard error through the C library rather than std::cerr (CStdio.h). The line and its newline
// go out in one write, then standard error is flushed.
void writeErrorLine(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& e) override {
        writeErrorLine(
            (tstrings::any() << "[" << e.logLevel << "] " << e.fileName << ":" << e.lineNum << ": " << e.message)
                .str());
    }
};

class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override { writeErrorLine(app::lastErrorMsg()); }
};

NopLogAppender& nopLogAppender() {
    static NeverDestroyed<NopLogAppender> appender;
    return appender.get();
}

StandardLogAppender& standardLogAppender() {
    static NeverDestroyed<StandardLogAppender> appender;
    return appender.get();
}

LastErrorLogAppender& lastErrorLogAppender() {
    static NeverDestroyed<LastErrorLogAppender> appender;
    return appender.get();
}

const std::string* theLastErrorMsg = nullptr;

// Installs the last-error appender beside the current one when the protected block is left,
// so that the failure report, and only it, also prints the bare message.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& holder, LogAppender* extraAppender)
        : holder(holder), extraAppender(extraAppender) {}
    SetLoggerAtEndOfScope(const SetLoggerAtEndOfScope&) = delete;
    SetLoggerAtEndOfScope& operator=(const SetLoggerAtEndOfScope&) = delete;

    ~SetLoggerAtEndOfScope() {
        try {
            holder = std::make_unique<WithExtraLogAppender>(*extraAppender);
        } catch (const std::runtime_error& e) {
            reportError(CV_SOURCE_POS("~SetLoggerAtEndOfScope", 82), e);
        } catch (...) {
            reportUnknownError(CV_SOURCE_POS("~SetLoggerAtEndOfScope", 82));
        }
    }

private:
    std::unique_ptr<WithExtraLogAppender>& holder;
    LogAppender* extraAppender;
};

}  // namespace

namespace app {

bool isWithLogging() {
    return SysInfo::getEnvVariable(std::nothrow, "CORVANE_DEBUG", "") == "true";
}

std::string lastErrorMsg() {
    return theLastErrorMsg ? *theLastErrorMsg : std::string();
}

LogAppender* defaultLastErrorLogAppender() {
    return &lastErrorLogAppender();
}

int launch(const std::nothrow_t&, LauncherFunc launchFunc, LogAppender* lastErrorAppender) {
    if (isWithLogging()) {
        Logger::defaultLogger().setAppender(standardLogAppender());
    } else {
        Logger::defaultLogger().setAppender(nopLogAppender());
    }

    const Logger::ScopeTracer tracer(Logger::defaultLogger(), Logger::Trace, __FILE__, 123, "launch", "launch");
    LogAppender* const extraAppender = lastErrorAppender ? lastErrorAppender : &lastErrorLogAppender();
    std::unique_ptr<WithExtraLogAppender> holder;
    std::string errorMsg;
    theLastErrorMsg = nullptr;

    const SourceCodePos pos = CV_SOURCE_POS("launch", 179);
    int result = 0;
    // A failure while reporting (memory running out while composing the record) must still
    // not leave the frame: the outer handler keeps the exit status.
    try {
        try {
            const SetLoggerAtEndOfScope guard(holder, extraAppender);
            launchFunc();
        } catch (const CvErrorBase& e) {
            result = 1;
            errorMsg = (tstrings::any() << e.rawMessage()).str();
            theLastErrorMsg = &errorMsg;
            try {
                throw;
            } catch (const std::runtime_error& re) {
                reportError(pos, re);
            }
        } catch (const std::runtime_error& e) {
            result = 1;
            errorMsg = lastCRTError();
            theLastErrorMsg = &errorMsg;
            reportError(pos, e);
        } catch (...) {
            result = 1;
            errorMsg = "Unknown error";
            theLastErrorMsg = &errorMsg;
            reportUnknownError(pos);
        }
    } catch (...) {
        result = 1;
    }
    // The line on standard error reaches nobody when the application was started from the Finder.
    failure_notice::show(errorMsg);

    theLastErrorMsg = nullptr;
    // errorMsg, then holder (restoring the chosen appender), then the tracer's exit record.
    return result;
}

}  // namespace app
