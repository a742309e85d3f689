// The process-wide leveled logger, its events and appenders, and the scope tracer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>

#include "PlatformLogEvent.h"

class LogEvent : public PlatformLogEvent {
public:
    std::string logLevel;
    std::string fileName;
    int lineNum = 0;
    std::string funcName;
    std::string message;

    /// Fills the platform part of a new event.
    static void init(PlatformLogEvent& event);
    /// Appends the platform part of an event, formatted, to `out`.
    static void appendFormatted(const PlatformLogEvent& event, std::string& out);
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogEvent& event) = 0;
};

/// Writes each record as "[file:line (func)]\n\tLEVEL: text" and flushes.
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& stream) : stream(&stream) {}
    void append(const LogEvent& event) override;

private:
    std::ostream* stream;
};

/// Writes each record as StreamLogAppender does, to a C stream, and flushes. The default logger's
/// first appender writes so to standard output, as the launcher creates no C++ stream (CStdio.h).
class FileLogAppender : public LogAppender {
public:
    explicit FileLogAppender(std::FILE* file) : file(file) {}
    void append(const LogEvent& event) override;

private:
    std::FILE* file;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

/// Forwards every event to `first`, then to `second`; either may be null. Owns neither.
class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* first, LogAppender* second) : first(first), second(second) {}
    void append(const LogEvent& event) override;

private:
    LogAppender* first;
    LogAppender* second;
};

class Logger {
public:
    enum LogLevel : std::int32_t { Trace = 0, Info = 1, Warning = 2, Error = 3 };

    Logger(LogAppender& appender, LogLevel level) : level(level), appender(&appender) {}

    /// The process-wide logger: threshold Trace, records to standard output until an
    /// appender is set. Created on first use and never destroyed.
    static Logger& defaultLogger();

    void setLogLevel(LogLevel l) { level = l; }
    bool isLoggable(LogLevel l) const { return static_cast<std::int32_t>(l) >= static_cast<std::int32_t>(level); }

    /// Hands one record to the appender; performs no level test.
    void log(LogLevel l, const char* fileName, int lineNum, const char* funcName, const std::string& message) const;

    void setAppender(LogAppender& a) { appender = &a; }
    LogAppender& getAppender() const { return *appender; }

    static void initializeLogging();
    static void initializingLogging();

    /// Logs "Entering <scope>" now and "Exiting <scope> (entered at file:line)" at destruction,
    /// both only when the level was loggable at construction.
    class ScopeTracer {
    public:
        ScopeTracer(Logger& logger, LogLevel level, const char* fileName, int lineNum, const char* funcName,
                    const std::string& scopeName);
        ~ScopeTracer();
        ScopeTracer(const ScopeTracer&) = delete;
        ScopeTracer& operator=(const ScopeTracer&) = delete;

    private:
        Logger& logger;
        LogLevel level;
        std::string fileName;
        int lineNum;
        std::string funcName;
        std::string scopeName;
        bool needLog;
    };

private:
    LogLevel level;
    LogAppender* appender;
};

/// While it lives, the default logger sends every record to its previous appender and
/// then to `extra`; destruction restores the previous appender.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    // Virtual with no other virtual function: the launch frame owns its switch through a pointer
    // to this class, so that one made for a subclass is still destroyed whole.
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* savedAppender;
    TeeLogAppender tee;
};

/// Logs `text` (a `tstrings::any` stream expression) at `level` through the default logger,
/// composing the text only when the level is loggable.
#define CV_LOG(level, funcName, lineNum, text)                                                                      \
    do {                                                                                                            \
        if (Logger::defaultLogger().isLoggable(level)) {                                                            \
            Logger::defaultLogger().log((level), __FILE__, (lineNum), (funcName), (tstrings::any() << text).str()); \
        }                                                                                                           \
    } while (0)

#define CV_TRACE(funcName, lineNum, text) CV_LOG(Logger::Trace, funcName, lineNum, text)
