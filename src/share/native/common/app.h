// The guarded launch frame: runs one start-up function, turns every failure into an ERROR
// record plus one line on standard error, and yields the exit status.
#pragma once

#include <new>
#include <string>

class LogAppender;

namespace app {

using LauncherFunc = void (*)();

/// Runs `launchFunc` and returns 0 when it returned, 1 when anything was thrown.
/// `lastErrorLogAppender` prints the last error message; null selects the process-wide one.
int launch(const std::nothrow_t&, LauncherFunc launchFunc, LogAppender* lastErrorLogAppender = nullptr);

/// True exactly when CORVANE_DEBUG is "true".
bool isWithLogging();

/// The message of the failure being reported, or an empty text outside a report.
std::string lastErrorMsg();

/// The process-wide appender that prints the last error message: the one a null
/// `lastErrorLogAppender` selects. The launcher itself never asks for it; it is there for other
/// callers of `launch` that pass their own appender and want to reuse this one inside it.
LogAppender* defaultLastErrorLogAppender();

}  // namespace app
