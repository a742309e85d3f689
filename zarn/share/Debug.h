// Debug lines on standard error, switched on by the same variable as the launcher's: CORVANE_DEBUG=true.
#pragma once

#include <string>

namespace zarn {

/// True when the environment variable CORVANE_DEBUG is exactly "true".
bool debugEnabled();

/// Writes "[zarn] " + `text` and a newline to standard error when debug output is on.
void debugLine(const std::string& text);

/// Writes `text` and a newline to standard error, always, and remembers the first such text of the process
/// as the reason of a failed launch (`firstErrorLine`).
void errorLine(const std::string& text);

/// Remembers `text` as the reason of a failed launch when no reason is known yet; for a line that reaches
/// standard error some other way (through the application's System.err).
void rememberErrorLine(const std::string& text);

/// The first line remembered by `errorLine` or `rememberErrorLine`; empty when there was none.
std::string firstErrorLine();

/// Writes `text` and a newline to standard error, always; for lines that are no failure (notes, a version).
void noteLine(const std::string& text);

}  // namespace zarn
