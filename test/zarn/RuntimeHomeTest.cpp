/*
 * Checks how the runtime home is found from the library's path, and how the feature release is
 * read from a release file's text. An empty home and a release of 0 mean not found.
 */
#include <gtest/gtest.h>

#include "RuntimeHome.h"

namespace zarn {
namespace {

// Only a library directly in lib/ or in lib/zarn/ yields a home, namely the directory above lib.
// For /lib/libzarn.dylib that home is "/".
TEST(RuntimeHome, FromTheLibrarysPlaceInTheRuntime) {
    const struct {
        const char* library;
        const char* home;
    } cases[] = {
        {"/App.app/Contents/runtime/Contents/Home/lib/libzarn.dylib", "/App.app/Contents/runtime/Contents/Home"},
        {"/App.app/Contents/runtime/Contents/Home/lib/zarn/libzarn.dylib", "/App.app/Contents/runtime/Contents/Home"},
        {"/lib/libzarn.dylib", "/"},
        {"/opt/jdk/libzarn.dylib", ""},
        {"/opt/jdk/lib/server/libzarn.dylib", ""},
        {"/opt/jdk/zarn/libzarn.dylib", ""},
        {"libzarn.dylib", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        EXPECT_EQ(c.home, runtimeHomeFromLibrary(c.library));
    }
}

// Only the JAVA_VERSION key counts, and its quotes and line end are optional. The release is the
// number before the first dot, as 17 from "17.0.15".
TEST(RuntimeHome, FeatureReleaseFromTheReleaseFile) {
    EXPECT_EQ(
        17, featureReleaseFromReleaseFile("IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\nMODULES=\"java.base\"\n"));
    EXPECT_EQ(25, featureReleaseFromReleaseFile("JAVA_VERSION=\"25\"\n"));
    EXPECT_EQ(21, featureReleaseFromReleaseFile("JAVA_VERSION=21.0.2"));
    EXPECT_EQ(0, featureReleaseFromReleaseFile("JAVA_RUNTIME_VERSION=\"17.0.15+6\"\n"));
    EXPECT_EQ(0, featureReleaseFromReleaseFile("JAVA_VERSION=\"\"\n"));
    EXPECT_EQ(0, featureReleaseFromReleaseFile(""));
}

}  // namespace
}  // namespace zarn
