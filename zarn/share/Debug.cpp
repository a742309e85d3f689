/*
 * Writes debug, note and error lines to standard error, and keeps the first error line of the
 * process behind a mutex so that a failed launch can report its reason later from any thread.
 */
#include "Debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zarn {

bool debugEnabled() {
    // The environment is read on every call, so a change to the variable takes effect at the next
    // line.
    const char* value = std::getenv("CORVANE_DEBUG");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

void debugLine(const std::string& text) {
    if (debugEnabled()) {
        std::fprintf(stderr, "[zarn] %s\n", text.c_str());
        std::fflush(stderr);
    }
}

namespace {

// Never destroyed: a thread may fail while another ends the process.
struct FirstError {
    std::mutex mutex;
    std::string text;
};

FirstError& firstError() {
    // The object is allocated once and never freed, so the mutex and text outlive static
    // destruction while another thread still reports.
    static FirstError* const shared = new FirstError();
    return *shared;
}

}  // namespace

void noteLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void rememberErrorLine(const std::string& text) {
    FirstError& first = firstError();
    const std::lock_guard<std::mutex> lock(first.mutex);
    // The kept text is replaced only while it is empty, so an empty line keeps the slot open.
    if (first.text.empty()) {
        first.text = text;
    }
}

void errorLine(const std::string& text) {
    noteLine(text);
    rememberErrorLine(text);
}

std::string firstErrorLine() {
    FirstError& first = firstError();
    const std::lock_guard<std::mutex> lock(first.mutex);
    return first.text;
}

}  // namespace zarn
