// Byte-string helpers shared by the whole launcher, and the text builder `tstrings::any`
// with which every message and log text is composed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using tstring_array = std::vector<std::string>;

namespace tstrings {

enum CompareType { CASE_SENSITIVE = 0, IGNORE_CASE = 1 };
enum SplitType { KEEP_EMPTY = 0, DISCARD_EMPTY = 1 };

/// ASCII-only lower-casing: bytes outside A-Z, including every byte from 0x80, stay as they are.
std::string toLower(const std::string& str);
bool equals(const std::string& a, const std::string& b, CompareType ct = CASE_SENSITIVE);
bool startsWith(const std::string& str, const std::string& prefix, CompareType ct = CASE_SENSITIVE);
bool endsWith(const std::string& str, const std::string& suffix, CompareType ct = CASE_SENSITIVE);

/// Appends the pieces of `str` between occurrences of `delimiter` to `out` (never clears it).
/// An empty `str` or an empty `delimiter` appends nothing.
void split(tstring_array& out, const std::string& str, const std::string& delimiter, SplitType st = KEEP_EMPTY);

/// Replaces every occurrence of `search`, left to right, without rescanning inserted text.
std::string replace(const std::string& str, const std::string& search, const std::string& replacement);

/// Strips leading and trailing bytes that occur in `chars`.
std::string trim(const std::string& str, const std::string& chars = " \t\r\n");

template <class It>
std::string join(It first, It last, const std::string& delimiter) {
    std::string result;
    for (It it = first; it != last; ++it) {
        if (it != first) {
            result += delimiter;
        }
        result += *it;
    }
    return result;
}

/// printf-style formatting into a string of any length.
/// Throws std::invalid_argument for a null format or when the formatter itself fails.
std::string unsafe_format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// Streaming text builder: `tstrings::any() << "x=" << 42` composes "x=42". Each value is appended
/// as the standard output stream formats it: texts and characters unchanged, integers in decimal,
/// pointers as "0x" and hexadecimal digits ("0" for null), floating-point numbers as "%g" does.
class any {
public:
    any() = default;
    // Implicit on purpose: operations that take a piece of text take `const any&`, so that a
    // caller can pass a std::string, a literal or a freshly composed builder alike.
    any(const std::string& s) : data(s) {}
    any(const char* s) { *this << s; }
    any(const any&) = delete;
    any& operator=(const any&) = delete;

    any& operator<<(const std::string& v) {
        data += v;
        return *this;
    }
    any& operator<<(std::string_view v) {
        data += v;
        return *this;
    }
    /// A null text appends nothing.
    any& operator<<(const char* v) {
        if (v) {
            data += v;
        }
        return *this;
    }
    any& operator<<(char v) {
        data += v;
        return *this;
    }
    any& operator<<(signed char v) { return *this << static_cast<char>(v); }
    any& operator<<(unsigned char v) { return *this << static_cast<char>(v); }
    any& operator<<(bool v) { return *this << (v ? '1' : '0'); }
    any& operator<<(const void* v) {
        if (!v) {
            return *this << '0';
        }
        char text[2 + 2 * sizeof(v) + 1];
        std::snprintf(text, sizeof(text), "%p", v);
        return *this << text;
    }
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    any& operator<<(T v) {
        if constexpr (std::is_enum_v<T>) {
            data += std::to_string(static_cast<std::underlying_type_t<T>>(v));
        } else {
            data += std::to_string(v);
        }
        return *this;
    }
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    any& operator<<(T v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
        return *this << text;
    }

    std::string str() const { return data; }

private:
    // A plain string rather than a string stream (CStdio.h says why): the launcher composes texts
    // at every start.
    std::string data;
};

}  // namespace tstrings
