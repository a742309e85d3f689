#include "Debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarn {

bool debugEnabled() {
    const char* value = std::getenv("CORVANE_DEBUG");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

void debugLine(const std::string& text) {
    if (debugEnabled()) {
        std::fprintf(stderr, "[zarn] %s\n", text.c_str());
        std::fflush(stderr);
    }
}

void errorLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace zarn
