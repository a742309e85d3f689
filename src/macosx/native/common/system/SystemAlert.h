// The alert and the system log line of a failure, on macOS.
//
// Contract: showSystemAlert shows `message` in a notice of the system's own (CoreFoundation's
// user notification: a window with one button that the user dismisses; the call does not wait for
// that) headed by the program's name, and writes it to the system log at error level through
// syslog(3), which macOS keeps in its unified log. It needs no application object of a windowing
// toolkit and links only CoreFoundation. Text that is not valid UTF-8 is shown as Mac Roman rather
// than dropped. Failures of either part are ignored. Never throws.
#pragma once

#include <string>

/// Shows and logs `message` (see the contract above).
void showSystemAlert(const std::string& message);
