#include "tstrings.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace tstrings {

std::string toLower(const std::string& str) {
    std::string result(str);
    // The launcher never sets a locale, so only A-Z change; doing it by hand also avoids
    // handing negative char values to ::tolower, which is undefined for them.
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType ct) {
    if (ct == IGNORE_CASE) {
        return toLower(a) == toLower(b);
    }
    return a == b;
}

bool startsWith(const std::string& str, const std::string& prefix, CompareType ct) {
    if (str.size() < prefix.size()) {
        return false;
    }
    return equals(str.substr(0, prefix.size()), prefix, ct);
}

bool endsWith(const std::string& str, const std::string& suffix, CompareType ct) {
    if (str.size() < suffix.size()) {
        return false;
    }
    return equals(str.substr(str.size() - suffix.size()), suffix, ct);
}

void split(tstring_array& out, const std::string& str, const std::string& delimiter, SplitType st) {
    if (str.empty() || delimiter.empty()) {
        return;
    }
    std::string::size_type pos = 0;
    for (;;) {
        const std::string::size_type found = str.find(delimiter, pos);
        if (found == std::string::npos) {
            break;
        }
        if (st == KEEP_EMPTY || found > pos) {
            out.push_back(str.substr(pos, found - pos));
        }
        pos = found + delimiter.size();
    }
    if (st == KEEP_EMPTY || pos < str.size()) {
        out.push_back(str.substr(pos));
    }
}

std::string replace(const std::string& str, const std::string& search, const std::string& replacement) {
    if (search.empty()) {
        return str;
    }
    // Built by appending rather than erase/insert in place, so large texts stay linear.
    std::string result;
    std::string::size_type pos = 0;
    for (;;) {
        const std::string::size_type found = str.find(search, pos);
        if (found == std::string::npos) {
            break;
        }
        if (result.empty()) {
            result.reserve(str.size());
        }
        result.append(str, pos, found - pos);
        result += replacement;
        pos = found + search.size();
    }
    if (pos == 0) {
        return str;
    }
    result.append(str, pos, std::string::npos);
    return result;
}

std::string trim(const std::string& str, const std::string& chars) {
    const std::string::size_type first = str.find_first_not_of(chars);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    std::string result(256, '\0');
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(&result[0], result.size(), format, args);
        va_end(args);
        if (n < 0) {
            // More room cannot cure an encoding or format error; growing would never end.
            throw std::invalid_argument(std::string("unsafe_format: cannot format \"") + format + "\"");
        }
        if (static_cast<std::string::size_type>(n) < result.size()) {
            result.resize(static_cast<std::string::size_type>(n));
            return result;
        }
        // The formatter told us the length it needs; one more attempt with exactly that room.
        result.assign(static_cast<std::string::size_type>(n) + 1, '\0');
    }
}

}  // namespace tstrings
