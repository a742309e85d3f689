// A failure told to a user who has no terminal.
//
// An application started from the Finder has its standard error go nowhere, so a launch that
// fails there would only be a bouncing Dock icon. The one line that standard error gets is then
// also shown in an alert and written to the system log (SystemAlert.h). The launcher and the
// runtime's library each hold a copy of this unit and show at most one notice each; the launcher
// shows none for a launch the runtime's library has reported as failed, since that library has
// already shown its own reason.
#pragma once

#include <string>

namespace failure_notice {

/// When standard error is not a terminal and no notice has been shown by this copy of the unit,
/// shows `message` in an alert and writes it to the system log. Does nothing for an empty
/// message. Never throws.
void show(const std::string& message);

/// Counts as a notice shown: later calls of `show` do nothing.
void markShown();

}  // namespace failure_notice
