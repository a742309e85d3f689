// Restores the default logger's appender when a test that changes it ends.
#pragma once

#include "Log.h"

namespace testsupport {

class DefaultAppenderGuard {
public:
    DefaultAppenderGuard() : saved(Logger::defaultLogger().getAppender()) {}
    ~DefaultAppenderGuard() { Logger::defaultLogger().setAppender(saved); }
    DefaultAppenderGuard(const DefaultAppenderGuard&) = delete;
    DefaultAppenderGuard& operator=(const DefaultAppenderGuard&) = delete;

private:
    LogAppender& saved;
};

}  // namespace testsupport
