// The jar reader built against a zip library name that does not exist (see test/zarn/CMakeLists.txt): a -jar
// launch on a system without libzip must say so in one line instead of calling a jar corrupt.
#include <gtest/gtest.h>

#include "JarFile.h"
#include "TestSupport.h"

namespace zarn {
namespace {

TEST(NoZipLibrary, JarIsNotCalledCorruptButTheLibraryIsNamed) {
    const testsupport::TempDir dir{"zarn-nozip"};
    const std::string jar = dir / "app.jar";
    testsupport::writeFile(jar, "any bytes: the file is not opened without the library");
    const JarManifest manifest = readJarManifest(jar);
    EXPECT_EQ(JarManifest::Status::NoZipLibrary, manifest.status);
    EXPECT_EQ("Error: Unable to read the manifest of jarfile " + jar +
                  ": libcorvane-absent-zip.so.0: cannot open shared object file: No such file or directory",
              jarErrorMessage(manifest.status, jar, manifest.detail));
    // The failed load is remembered: a later jar gets the same answer.
    EXPECT_EQ(JarManifest::Status::NoZipLibrary, readJarManifest(jar).status);
    // A missing file is still told apart before the library is needed.
    EXPECT_EQ(JarManifest::Status::Unreadable, readJarManifest(dir / "missing.jar").status);
}

}  // namespace
}  // namespace zarn
