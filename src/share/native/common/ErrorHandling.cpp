/*
 * Builds launcher errors that carry their source position, writes caught errors to the default
 * logger as ERROR records, and produces error texts: two messages joined into one, and the C
 * library's text for errno.
 */
#include "ErrorHandling.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "FileUtils.h"
#include "Log.h"

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Gives, for example, "PackageFile.cpp(49) at loadFromAppDir(): Error opening ...", with only the
// last component of the source path in front.
std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos) {
    return (tstrings::any() << FileUtils::basename(pos.fileName) << "(" << pos.lineNum << ") at " << pos.funcName
                            << "(): " << e.what())
        .str();
}

CvError<std::runtime_error> makeException(const tstrings::any& message, const SourceCodePos& pos) {
    return CvError<std::runtime_error>(std::runtime_error(message.str()), pos);
}

CvError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos) {
    return CvError<std::runtime_error>(std::runtime_error(message), pos);
}

void reportError(const SourceCodePos& pos, const std::runtime_error& e) {
    Logger::defaultLogger().log(Logger::Error, pos.fileName, pos.lineNum, pos.funcName,
                                (tstrings::any() << "Exception with message '" << e.what() << "' caught").str());
}

void reportUnknownError(const SourceCodePos& pos) {
    Logger::defaultLogger().log(Logger::Error, pos.fileName, pos.lineNum, pos.funcName, "Unknown exception caught");
}

// Trims trailing whitespace from a and both ends of b; a blank b returns the trimmed a, an empty a
// returns the trimmed b, and "Load failed " with " no file" gives "Load failed. no file".
std::string joinErrorMessages(const std::string& a, const std::string& b) {
    std::string::size_type end = a.size();
    while (end > 0 && isSpace(a[end - 1])) {
        --end;
    }
    std::string result = a.substr(0, end);

    std::string::size_type first = 0;
    while (first < b.size() && isSpace(b[first])) {
        ++first;
    }
    std::string::size_type last = b.size();
    while (last > first && isSpace(b[last - 1])) {
        --last;
    }
    if (first == last) {
        return result;
    }
    if (!result.empty()) {
        // A trailing punctuation mark gets only a space, so "Cannot start:" and "x" give "Cannot
        // start: x".
        result += std::string(";.,:!?").find(result.back()) != std::string::npos ? " " : ". ";
    }
    result.append(b, first, last - first);
    return result;
}

std::string lastCRTError() {
    // Copied first so the value is the errno at the moment of the call, before anything else can
    // change it.
    const int err = errno;
    return std::strerror(err);
}
