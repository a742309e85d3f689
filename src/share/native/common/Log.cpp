/*
 * Formats log records and routes them to appenders. The default logger and its standard-output
 * appender are function-local NeverDestroyed statics. The initialization hook runs once, on the
 * first call. WithExtraLogAppender temporarily replaces the default appender with a tee and puts
 * the old one back.
 */
#include "Log.h"

#include <new>
#include <ostream>

#include "FileUtils.h"
#include "NeverDestroyed.h"
#include "tstrings.h"

namespace {

// The switch goes through the integer, so a value outside the enumerators yields "UNKNOWN" instead
// of falling out of the switch.
const char* levelName(Logger::LogLevel l) {
    switch (static_cast<std::int32_t>(l)) {
        case Logger::Trace:
            return "TRACE";
        case Logger::Info:
            return "INFO";
        case Logger::Warning:
            return "WARNING";
        case Logger::Error:
            return "ERROR";
        default:
            return "UNKNOWN";
    }
}

// 0 not started, 1 in progress, 2 done. A plain integer on purpose: the launcher takes no locks.
int state = 0;

// "[<platform part>file:line (function)]", a line break, a tab, "LEVEL: text".
std::string recordText(const LogEvent& event) {
    std::string platform;
    LogEvent::appendFormatted(event, platform);
    return (tstrings::any() << "[" << platform << event.fileName << ":" << event.lineNum << " (" << event.funcName
                            << ")]\n\t" << event.logLevel << ": " << event.message)
        .str();
}

}  // namespace

void StreamLogAppender::append(const LogEvent& event) {
    *stream << recordText(event) << std::endl;
}

void FileLogAppender::append(const LogEvent& event) {
    std::string text = recordText(event);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

void TeeLogAppender::append(const LogEvent& event) {
    if (first) {
        first->append(event);
    }
    if (second) {
        second->append(event);
    }
}

Logger& Logger::defaultLogger() {
    static NeverDestroyed<FileLogAppender> defaultLogAppender(stdout);
    static NeverDestroyed<Logger> defaultLoggerMemory(defaultLogAppender.get(), Trace);
    // A logging call made from inside initializeLogging finds state 1. It calls
    // initializingLogging instead of starting initialization again.
    if (state == 0) {
        state = 1;
        initializeLogging();
        state = 2;
    } else if (state == 1) {
        initializingLogging();
    }
    return defaultLoggerMemory.get();
}

void Logger::log(LogLevel l, const char* fileName, int lineNum, const char* funcName,
                 const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    // Only the last component of __FILE__ goes into the record.
    event.fileName = FileUtils::basename(fileName);
    event.funcName = funcName;
    event.logLevel = levelName(l);
    event.lineNum = lineNum;
    event.message = message;
    appender->append(event);
}

Logger::ScopeTracer::ScopeTracer(Logger& logger, LogLevel level, const char* fileName, int lineNum,
                                 const char* funcName, const std::string& scopeName)
    : logger(logger),
      level(level),
      fileName(fileName),
      lineNum(lineNum),
      funcName(funcName),
      scopeName(scopeName),
      needLog(logger.isLoggable(level)) {
    // needLog is fixed at construction. The exit record therefore appears exactly when the entry
    // record did, even if the threshold changes in between.
    if (needLog) {
        logger.log(level, this->fileName.c_str(), lineNum, this->funcName.c_str(), "Entering " + scopeName);
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    if (!needLog) {
        return;
    }
    try {
        logger.log(level, fileName.c_str(), 0, funcName.c_str(),
                   (tstrings::any() << "Exiting " << scopeName << " (entered at " << FileUtils::basename(fileName)
                                    << ":" << lineNum << ")")
                       .str());
    } catch (...) {
        // A tracer must never turn a clean scope exit into a crash.
    }
}

// savedAppender is declared before tee, so it is already set when the tee is built from it.
WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : savedAppender(&Logger::defaultLogger().getAppender()), tee(savedAppender, &extra) {
    Logger::defaultLogger().setAppender(tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    Logger::defaultLogger().setAppender(*savedAppender);
}
