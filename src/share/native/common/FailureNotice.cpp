#include "FailureNotice.h"

#include <unistd.h>

#include <atomic>

#include "SystemAlert.h"

namespace failure_notice {

namespace {

// A failure reported on one thread may be followed by its consequence on another (the runtime's
// nested entry of main runs on a thread of its own).
std::atomic<bool> shown{false};

}  // namespace

void show(const std::string& message) {
    if (message.empty() || isatty(STDERR_FILENO) == 1 || shown.exchange(true)) {
        return;
    }
    showSystemAlert(message);
}

void markShown() {
    shown.store(true);
}

}  // namespace failure_notice
