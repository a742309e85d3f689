/*
 * Tests the environment helpers in SysInfo. EnvVar sets or removes one variable for its lifetime
 * and puts back its earlier state. With it the tests check that an empty value still counts as
 * set, that reading an unset variable raises a CvError unless the nothrow form gives a default,
 * and that setEnvVariable turns a setenv failure into a CvError.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "ErrorHandling.h"
#include "SysInfo.h"

namespace {

// Gives a variable a value (or removes it) for its lifetime and restores the previous state.
class EnvVar {
public:
    EnvVar(std::string name, const std::optional<std::string>& value) : name(std::move(name)) {
        // getenv returning null means the variable was unset, so saved stays empty and the
        // destructor removes the variable again.
        if (const char* old = std::getenv(this->name.c_str())) {
            saved = old;
        }
        set(value);
    }
    ~EnvVar() { set(saved); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // An empty optional removes the variable; otherwise setenv overwrites any existing value.
    void set(const std::optional<std::string>& value) const {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::string name;
    std::optional<std::string> saved;
};

const char* const kName = "CORVANE_TEST_VARIABLE";

std::string whatOf(const CvErrorBase& e) {
    // A dynamic_cast to a reference throws std::bad_cast instead of giving null when the error is
    // not also a std::runtime_error.
    return dynamic_cast<const std::runtime_error&>(e).what();
}

}  // namespace

TEST(UnixSysInfo, ReadsSetEmptyAndUnsetVariables) {
    const struct {
        std::optional<std::string> value;
        bool isSet;
        std::string nothrowResult;
    } cases[] = {
        {"a value", true, "a value"},
        {"", true, ""},  // set but empty is not the default
        {std::nullopt, false, "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "unset");
        const EnvVar var(kName, c.value);
        EXPECT_EQ(SysInfo::isEnvVariableSet(kName), c.isSet);
        // The default is returned only when the variable is unset, never for an empty value.
        EXPECT_EQ(SysInfo::getEnvVariable(std::nothrow, kName, "default"), c.nothrowResult);
        if (c.value) {
            EXPECT_EQ(SysInfo::getEnvVariable(kName), *c.value);
        } else {
            try {
                SysInfo::getEnvVariable(kName);
                FAIL() << "no exception";
            } catch (const CvErrorBase& e) {
                EXPECT_STREQ(e.rawMessage(), "getenv(CORVANE_TEST_VARIABLE) failed. Variable not set");
                EXPECT_EQ(whatOf(e),
                          "UnixSysInfo.cpp(38) at getEnvVariable(): getenv(CORVANE_TEST_VARIABLE) failed. Variable "
                          "not set");
            }
        }
    }
}

TEST(UnixSysInfo, SetEnvVariableOverwritesAndReportsFailure) {
    const EnvVar var(kName, "old");
    // A value holding a colon is stored as given, and an empty value is accepted too.
    SysInfo::setEnvVariable(kName, "new:value");
    EXPECT_STREQ(std::getenv(kName), "new:value");
    SysInfo::setEnvVariable(kName, "");
    EXPECT_STREQ(std::getenv(kName), "");

    const struct {
        std::string name, what;
    } failures[] = {
        {"A=B", "UnixSysInfo.cpp(61) at setEnvVariable(): setenv(A=B, v) failed. Error: Invalid argument"},
        {"", "UnixSysInfo.cpp(61) at setEnvVariable(): setenv(, v) failed. Error: Invalid argument"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            SysInfo::setEnvVariable(f.name, "v");
            FAIL() << "no exception";
        } catch (const CvErrorBase& e) {
            EXPECT_EQ(whatOf(e), f.what);
        }
    }
}
