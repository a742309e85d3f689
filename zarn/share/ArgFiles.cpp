// Argument files and JDK_JAVA_OPTIONS as `java` reads them, quirks included, so that the same file gives an
// application the same arguments under either.
#include "ArgFiles.h"

namespace zarn {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

char unescape(char c) {
    switch (c) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'f':
            return '\f';
        default:
            return c;
    }
}

}  // namespace

std::vector<std::string> splitArgFile(std::string_view text) {
    enum class State { Between, InArgument, InQuote, InComment };
    std::vector<std::string> result;
    State state = State::Between;
    std::string current;
    // An argument whose text already went through a quote survives a comment; a plain one does not.
    bool quoted = false;
    char quote = '\0';

    const auto finish = [&] {
        result.push_back(current);
        current.clear();
        quoted = false;
        state = State::Between;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
            case State::Between:
                if (isBlank(c)) {
                    break;
                }
                if (c == '#') {
                    state = State::InComment;
                    break;
                }
                state = State::InArgument;
                [[fallthrough]];
            case State::InArgument:
                if (isBlank(c)) {
                    finish();
                } else if (c == '"' || c == '\'') {
                    quote = c;
                    quoted = true;
                    state = State::InQuote;
                } else if (c == '#') {
                    if (!quoted) {
                        current.clear();
                    }
                    state = State::InComment;
                } else {
                    current += c;
                }
                break;
            case State::InQuote:
                if (c == quote) {
                    state = State::InArgument;
                } else if (isLineEnd(c)) {
                    finish();
                } else if (c == '\\') {
                    if (i + 1 >= text.size()) {
                        // A backslash as the very last character leaves the argument unfinished for good.
                        return result;
                    }
                    const char next = text[++i];
                    if (isLineEnd(next)) {
                        while (i + 1 < text.size() && isBlank(text[i + 1])) {
                            ++i;
                        }
                    } else {
                        current += unescape(next);
                    }
                } else {
                    current += c;
                }
                break;
            case State::InComment:
                if (isLineEnd(c)) {
                    state = State::Between;
                }
                break;
        }
    }
    if ((state == State::InArgument || state == State::InQuote) && !current.empty()) {
        result.push_back(current);
    }
    return result;
}

ArgFileExpansion expandArgFile(const std::string& path, const ArgFileReader& read, int runtimeFeature) {
    const ArgFileRead file = read ? read(path) : ArgFileRead{};
    if (file.outcome == ArgFileRead::Outcome::NotOpened) {
        return ArgFileExpansion{{}, "Error: could not open `" + path + "'"};
    }
    if (file.outcome == ArgFileRead::Outcome::NotRead) {
        // What java says of an @file it opened but could not read, a directory for one; the text changed
        // between 17 and 25.
        return ArgFileExpansion{{}, (runtimeFeature >= 25 ? "Error: Failed to read " : "Error: loading: ") + path};
    }
    return ArgFileExpansion{splitArgFile(file.content), std::string()};
}

std::optional<std::vector<std::string>> splitEnvironmentOptions(std::string_view text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        std::string current;
        while (i < text.size() && !isBlank(text[i])) {
            const char c = text[i++];
            if (c == '"' || c == '\'') {
                const std::size_t close = text.find(c, i);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                current.append(text.substr(i, close - i));
                i = close + 1;
            } else {
                current += c;
            }
        }
        result.push_back(current);
    }
    return result;
}

}  // namespace zarn
