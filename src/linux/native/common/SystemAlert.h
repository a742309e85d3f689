// Stand-in for the macOS alert and system log of a failure, so that the decision to show one
// (when, which text, how often) runs and is tested on Linux.
//
// Contract: showSystemAlert records the message instead of showing it. When the environment
// variable CORVANE_ALERT_RECORD names a file, the message and a line feed are appended to that
// file (created when missing); otherwise nothing happens. A file that cannot be written is
// ignored. Never throws.
#pragma once

#include <string>

/// Records `message` (see the contract above).
void showSystemAlert(const std::string& message);
