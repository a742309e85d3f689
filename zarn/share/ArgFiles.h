// Argument files (`@file` among the options) and the JDK_JAVA_OPTIONS variable: reading them and splitting them
// into arguments, with the quirks and the messages of `java`.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

/// What reading an @file gave: its content, or why there is none.
struct ArgFileRead {
    enum class Outcome { Read, NotOpened, NotRead };
    Outcome outcome = Outcome::NotOpened;
    std::string content;
};

/// Reads the @file at a path.
using ArgFileReader = std::function<ArgFileRead(const std::string&)>;

/// Remembers what each reading of an @file gave, in order, so that another pass over the same command line gets
/// the same content without reading again: a pipe such as /dev/stdin gives its content to one reading only, and
/// `java` reads each reference once.
class ArgFileReadings {
public:
    explicit ArgFileReadings(ArgFileReader read) : read(std::move(read)) {}
    ArgFileReadings(const ArgFileReadings&) = delete;
    ArgFileReadings& operator=(const ArgFileReadings&) = delete;

    /// A reader for one pass over the command line: the n-th @file it is asked for gives the n-th reading of an
    /// earlier pass when that was of the same path; anything else is read and remembered. The reader refers to
    /// this object, which must outlive it.
    ArgFileReader pass();

    /// Forgets every reading, for when the command line will not be read again.
    void forget();

private:
    struct Reading {
        std::string path;
        ArgFileRead result;
    };
    ArgFileRead readAt(std::size_t index, const std::string& path);

    ArgFileReader read;
    std::mutex mutex;
    std::vector<Reading> readings;
};

/// The arguments an @file stands for, or the message `java` prints for a file it cannot use.
struct ArgFileExpansion {
    std::vector<std::string> args;
    /// Empty when the file was read.
    std::string error;
};

/// Reads the @file at `path` (the reference without its '@') through `read` and splits it; `runtimeFeature` picks
/// the wording of the message, which changed between releases. A null `read` opens nothing.
ArgFileExpansion expandArgFile(const std::string& path, const ArgFileReader& read, int runtimeFeature);

/// Splits the content of an `@file` into arguments the way `java` reads argument files:
/// - arguments are separated by white space (space, tab, CR, LF, FF; a vertical tab is text);
/// - "..." and '...' group text with white space; quoted and unquoted parts of one argument join up;
///   inside quotes a backslash escapes: \n \t \r \f give control characters, any other character stands for
///   itself, and a backslash before a line end continues the argument after the next line's leading white space;
///   a raw line end inside quotes ends the argument;
/// - outside quotes a backslash is an ordinary character and `#` starts a comment up to the line end. A comment
///   inside an argument that had no quote yet discards that argument; after a quote, it discards the text since
///   the last quote, and the argument carries on with the next non-blank text after the comment;
/// - a NUL ends the text of its stretch of an argument, up to the next quote, escape, continued line or comment;
/// - at the end of the text an unfinished argument counts only when it has text (a NUL counts), is not waiting
///   after a comment, and is not inside quotes after a backslash or a line continued up to the end.
std::vector<std::string> splitArgFile(std::string_view text);

/// Splits the value of JDK_JAVA_OPTIONS: white space separates, "..." and '...' group, no escapes, no comments.
/// Returns nothing when a quote is left open.
std::optional<std::vector<std::string>> splitEnvironmentOptions(std::string_view text);

}  // namespace zarn
