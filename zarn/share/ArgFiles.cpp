// Argument files and JDK_JAVA_OPTIONS as `java` reads them, quirks included, so that the same file gives an
// application the same arguments under either.
#include "ArgFiles.h"

#include <algorithm>
#include <memory>

namespace zarn {

namespace {

// What separates arguments in a file. A vertical tab does not: `java` keeps it in the argument.
bool isFileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// What separates options in JDK_JAVA_OPTIONS, where a vertical tab does.
bool isEnvironmentBlank(char c) {
    return isFileBlank(c) || c == '\v';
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

// One argument as it is built. `java` builds it from stretches of text, cut at every quote, escape, continued
// line and comment, and joins them as C strings: a NUL ends the text of its stretch.
class ArgumentText {
public:
    void add(char c) {
        hasText = true;
        if (c == '\0') {
            stretchEnded = true;
        } else if (!stretchEnded) {
            text += c;
        }
    }

    /// Ends the stretch: what it holds stays in the argument whatever follows.
    void cut() {
        stretchEnded = false;
        kept = text.size();
    }

    /// A comment drops the stretch it interrupts.
    void dropStretch() {
        text.resize(kept);
        stretchEnded = false;
    }

    /// True once any character of the argument has been read, a NUL included.
    bool started() const { return hasText; }

    std::string take() {
        std::string result = std::move(text);
        *this = ArgumentText();
        return result;
    }

private:
    std::string text;
    std::size_t kept = 0;
    bool stretchEnded = false;
    bool hasText = false;
};

}  // namespace

std::vector<std::string> splitArgFile(std::string_view text) {
    enum class State { Between, InArgument, InQuote, InComment };
    std::vector<std::string> result;
    State state = State::Between;
    ArgumentText current;
    // An argument whose text already went through a quote survives a comment; a plain one does not.
    bool quoted = false;
    char quote = '\0';

    const auto finish = [&] {
        result.push_back(current.take());
        quoted = false;
        state = State::Between;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
            case State::Between:
                if (isFileBlank(c)) {
                    break;
                }
                if (c == '#') {
                    state = State::InComment;
                    break;
                }
                state = State::InArgument;
                [[fallthrough]];
            case State::InArgument:
                if (isFileBlank(c)) {
                    finish();
                } else if (c == '"' || c == '\'') {
                    current.cut();
                    quote = c;
                    quoted = true;
                    state = State::InQuote;
                } else if (c == '#') {
                    if (quoted) {
                        current.dropStretch();
                    } else {
                        current = ArgumentText();
                    }
                    state = State::InComment;
                } else {
                    current.add(c);
                }
                break;
            case State::InQuote:
                if (c == quote) {
                    current.cut();
                    state = State::InArgument;
                } else if (isLineEnd(c)) {
                    finish();
                } else if (c == '\\') {
                    if (i + 1 >= text.size()) {
                        // A backslash as the very last character leaves the argument unfinished for good.
                        return result;
                    }
                    const char next = text[++i];
                    current.cut();
                    if (isLineEnd(next)) {
                        while (i + 1 < text.size() && isFileBlank(text[i + 1])) {
                            ++i;
                        }
                        // A line continued up to the end of the file leaves the argument unfinished too.
                        if (i + 1 >= text.size()) {
                            return result;
                        }
                    } else {
                        current.add(unescape(next));
                        current.cut();
                    }
                } else {
                    current.add(c);
                }
                break;
            case State::InComment:
                if (isLineEnd(c)) {
                    state = State::Between;
                }
                break;
        }
    }
    if ((state == State::InArgument || state == State::InQuote) && current.started()) {
        result.push_back(current.take());
    }
    return result;
}

ArgFileReader ArgFileReadings::pass() {
    // Shared by the copies that std::function makes of the reader.
    auto next = std::make_shared<std::size_t>(0);
    return [this, next](const std::string& path) { return readAt((*next)++, path); };
}

ArgFileRead ArgFileReadings::readAt(std::size_t index, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (index < readings.size() && readings[index].path == path) {
        return readings[index].result;
    }
    // A pass that takes another way than the one before: what that one read after this point is no longer its.
    readings.resize(std::min(index, readings.size()));
    ArgFileRead result = read ? read(path) : ArgFileRead{};
    readings.push_back(Reading{path, result});
    return result;
}

void ArgFileReadings::forget() {
    const std::lock_guard<std::mutex> lock(mutex);
    readings.clear();
    readings.shrink_to_fit();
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
        while (i < text.size() && isEnvironmentBlank(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        std::string current;
        while (i < text.size() && !isEnvironmentBlank(text[i])) {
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
