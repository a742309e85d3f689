// POSIX part of SysInfo: the process environment.
//
// Contract: reads go straight to getenv(), writes to setenv(name, value, 1) and removals to
// unsetenv(), without any locking of our own; an unset variable is an error only for the throwing getEnvVariable.
#include <cstdlib>

#include "ErrorHandling.h"
#include "SysInfo.h"

namespace SysInfo {

std::string getEnvVariable(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (!value) {
        throw makeException(tstrings::any() << "getenv(" << name << ") failed. Variable not set",
                            CV_SOURCE_POS("getEnvVariable", 38));
    }
    return value;
}

std::string getEnvVariable(const std::nothrow_t&, const std::string& name, const std::string& defValue) {
    const char* value = ::getenv(name.c_str());
    return value ? std::string(value) : defValue;
}

bool isEnvVariableSet(const std::string& name) {
    return ::getenv(name.c_str()) != nullptr;
}

void setEnvVariable(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw makeException(tstrings::any()
                                << "setenv(" << name << ", " << value << ") failed. Error: " << lastCRTError(),
                            CV_SOURCE_POS("setEnvVariable", 61));
    }
}

void unsetEnvVariable(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) {
        throw makeException(tstrings::any() << "unsetenv(" << name << ") failed. Error: " << lastCRTError(),
                            CV_SOURCE_POS("unsetEnvVariable", 70));
    }
}

}  // namespace SysInfo
