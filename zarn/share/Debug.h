// Debug lines on standard error, switched on by the same variable as the launcher's: CORVANE_DEBUG=true.
#pragma once

#include <string>

namespace zarn {

/// True when the environment variable CORVANE_DEBUG is exactly "true".
bool debugEnabled();

/// Writes "[zarn] " + `text` and a newline to standard error when debug output is on.
void debugLine(const std::string& text);

/// Writes `text` and a newline to standard error, always.
void errorLine(const std::string& text);

}  // namespace zarn
