/*
 * Tests the Dll and DllFunction wrappers over dlopen and dlsym against a stub library. Each
 * failure raises a CvError whose raw message names the call, the path and the loader's own dlerror
 * text, and whose what() puts a source position in front. isLoaded probes the loader without
 * taking a reference, so the tests can check that every failure, copy and function object leaves
 * the library loaded exactly as long as something still holds it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Dll.h"
#include "TestSupport.h"
#include "ZarnLaunch.h"

namespace {

using testsupport::TempDir;

// Path of the stub library, taken from a macro set outside this file.
const std::string kStub = CORVANE_TEST_STUB_ZARN;

bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only for a library that is already loaded and never loads it.
    // The handle it returns counts as a reference, so it is closed at once.
    void* const handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// What the loader itself says about the failure, so that the whole message can be compared on
// any system.
std::string dlopenText(const std::string& path) {
    EXPECT_EQ(dlopen(path.c_str(), RTLD_LAZY), nullptr);
    // dlerror gives the text of the last failure once and then clears it. Reading it right after
    // the failed dlopen captures the same message the Dll failure quotes.
    const char* const text = dlerror();
    return text ? text : "";
}

std::string dlsymText(const std::string& path, const std::string& name) {
    void* const handle = dlopen(path.c_str(), RTLD_LAZY);
    EXPECT_NE(handle, nullptr);
    // Clears any pending error, so the text read after dlsym belongs to dlsym alone.
    dlerror();
    EXPECT_EQ(dlsym(handle, name.c_str()), nullptr);
    const char* const text = dlerror();
    const std::string result = text ? text : "";
    dlclose(handle);
    return result;
}

// The expected loader texts are taken before the actions run, while the stub is not held by any
// Dll.
TEST(Dll, FailuresNameTheCallThePathAndTheLoadersReason) {
    const TempDir dir;
    const std::string missing = dir / "missing/libzarn.dylib";
    const std::string notALibrary = dir / "libzarn.dylib";
    testsupport::writeFile(notALibrary, "this is text, not a library\n");

    const struct {
        const char* name;
        std::function<void()> action;
        std::string expectedRaw;
        std::string expectedPrefix;  // the position that the composed text puts in front
    } cases[] = {
        {"missing file", [&] { Dll{tstrings::any(missing)}; },
         "dlopen(" + missing + ") failed. Error: " + dlopenText(missing), "UnixDll.cpp(39) at loadLibrary(): "},
        {"not a library", [&] { Dll{tstrings::any(notALibrary)}; },
         "dlopen(" + notALibrary + ") failed. Error: " + dlopenText(notALibrary), "UnixDll.cpp(39) at loadLibrary(): "},
        {"missing symbol", [&] { Dll{tstrings::any(kStub)}.getFunction("NoSuchFunction", true); },
         "dlsym(" + kStub + ", NoSuchFunction) failed. Error: " + dlsymText(kStub, "NoSuchFunction"),
         "UnixDll.cpp(58) at getFunction(): "},
        {"missing symbol through a function object",
         [&] { DllFunction<void*>(Dll{tstrings::any(kStub)}, tstrings::any("NoSuchFunction")); },
         "dlsym(" + kStub + ", NoSuchFunction) failed. Error: " + dlsymText(kStub, "NoSuchFunction"),
         "UnixDll.cpp(58) at getFunction(): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            ADD_FAILURE() << "no error raised";
        } catch (const CvError<std::runtime_error>& e) {
            EXPECT_EQ(std::string(e.rawMessage()), c.expectedRaw);
            EXPECT_EQ(std::string(e.what()), c.expectedPrefix + c.expectedRaw);
        }
        // Nothing stays open after a failure.
        EXPECT_FALSE(isLoaded(kStub));
    }
}

TEST(Dll, AMissingSymbolIsNullWhenNotAskedToRaise) {
    const Dll dll{tstrings::any(kStub)};
    // With the raise flag false, a missing symbol gives a null address instead of a CvError.
    EXPECT_EQ(dll.getFunction("NoSuchFunction", false), nullptr);

    void* const handle = dlopen(kStub.c_str(), RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    // The address must equal the loader's own answer, whether or not the call is asked to raise.
    EXPECT_EQ(dll.getFunction("ZARN_Launch", false), dlsym(handle, "ZARN_Launch"));
    EXPECT_EQ(dll.getFunction("ZARN_Launch", true), dlsym(handle, "ZARN_Launch"));
    dlclose(handle);
    EXPECT_EQ(dll.getPath(), kStub);
}

// A copy takes its own reference. After the original is destroyed the library stays loaded, and it
// is unloaded only when the copy goes too.
TEST(Dll, EachCopyHoldsItsOwnReference) {
    auto first = std::make_unique<Dll>(tstrings::any(kStub));
    auto copy = std::make_unique<Dll>(*first);
    EXPECT_EQ(copy->getPath(), kStub);

    first.reset();
    EXPECT_TRUE(isLoaded(kStub));
    EXPECT_NE(copy->getFunction("ZARN_Launch", true), nullptr);

    copy.reset();
    EXPECT_FALSE(isLoaded(kStub));
}

TEST(DllFunction, KeepsTheLibraryLoadedAfterATemporaryDllIsGone) {
    // The stub reads this process-wide variable, so its previous state is saved here and restored
    // at the end.
    const char* const saved = std::getenv("STUBZARN_RESULT");
    const std::string savedValue = saved ? saved : "";
    ::setenv("STUBZARN_RESULT", "5", 1);
    {
        // The temporary Dll is destroyed at the end of this statement, so the library can still be
        // loaded only through a reference that the DllFunction holds.
        const DllFunction<void*> function{Dll{tstrings::any(kStub)}, tstrings::any("ZARN_Launch")};
        ASSERT_TRUE(isLoaded(kStub));

        ZarnLaunchFunction* entry = nullptr;
        void* const address = function;
        // Standard C++ gives no ordinary cast from an object pointer to a function pointer, so the
        // bytes of the address are copied instead.
        std::memcpy(&entry, &address, sizeof(entry));
        char* argv[] = {nullptr};
        // The stub answers with the result it was told to give: the call really reached it.
        EXPECT_EQ(entry(0, argv, 0, nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0), 5);
    }
    // Once the function object is gone, nothing holds the library any longer.
    EXPECT_FALSE(isLoaded(kStub));
    if (saved) {
        ::setenv("STUBZARN_RESULT", savedValue.c_str(), 1);
    } else {
        ::unsetenv("STUBZARN_RESULT");
    }
}

}  // namespace
