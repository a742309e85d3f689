// The launcher's error family and the helpers that report caught errors.
#pragma once

#include <stdexcept>
#include <string>

#include "tstrings.h"

/// Where an error was raised or a record was logged. Both texts point to static literals.
struct SourceCodePos {
    const char* fileName;
    const char* funcName;
    int lineNum;
};

/// Position of a raising or logging statement. The line is given explicitly: it is part of
/// the launcher's output and must not move when the source file is edited.
#define CV_SOURCE_POS(funcName, lineNum) (SourceCodePos{__FILE__, (funcName), (lineNum)})

/// Lets one handler catch every error of the launcher and read the message as raised.
/// Every class derived from it also derives from std::runtime_error.
class CvErrorBase {
public:
    virtual const char* rawMessage() const = 0;

protected:
    CvErrorBase() = default;
    CvErrorBase(const CvErrorBase&) = default;
    CvErrorBase& operator=(const CvErrorBase&) = default;
    ~CvErrorBase() = default;
};

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos);

template <class Base>
class CvError : public CvErrorBase, public Base {
public:
    CvError(const Base& e, const SourceCodePos& pos) : Base(e), msg(makeMessage(e, pos)) {}

    /// The message without the position.
    const char* rawMessage() const override { return Base::what(); }
    /// The message with the raiser's file, line and function in front.
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

CvError<std::runtime_error> makeException(const tstrings::any& message, const SourceCodePos& pos);
CvError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos);

/// Writes "Exception with message '<what>' caught" as an ERROR record at `pos`.
void reportError(const SourceCodePos& pos, const std::runtime_error& e);
/// Writes "Unknown exception caught" as an ERROR record at `pos`.
void reportUnknownError(const SourceCodePos& pos);

std::string joinErrorMessages(const std::string& a, const std::string& b);

/// strerror(errno) as it is at the moment of the call.
std::string lastCRTError();
