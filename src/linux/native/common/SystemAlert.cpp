#include "SystemAlert.h"

#include <cstdio>
#include <cstdlib>

#include "CStdio.h"

void showSystemAlert(const std::string& message) {
    const char* const record = std::getenv("CORVANE_ALERT_RECORD");
    if (record == nullptr || *record == '\0') {
        return;
    }
    try {
        const UniqueFile out(std::fopen(record, "a"));
        if (out != nullptr) {
            // One write, so that the launcher's and the runtime library's records never interleave.
            const std::string line = message + "\n";
            std::fwrite(line.data(), 1, line.size(), out.get());
        }
    } catch (...) {
        // No memory for the line: a record is not worth a failure of its own.
    }
}
