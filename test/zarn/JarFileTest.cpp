// Jar manifests read with libzip, and the messages of `java -jar` for jars it cannot use.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "JarFile.h"
#include "TestSupport.h"

namespace zarn {
namespace {

class JarFiles : public ::testing::Test {
protected:
    // Writes a zip with the given entries (name → content).
    std::string makeZip(const std::string& name, const std::map<std::string, std::string>& entries) {
        std::string path = dir / name;
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(nullptr, archive);
        for (const auto& [entry, content] : entries) {
            zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
            EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
        }
        EXPECT_EQ(0, zip_close(archive));
        return path;
    }

    testsupport::TempDir dir{"zarn-jar"};
};

TEST_F(JarFiles, ManifestMainSectionIsRead) {
    const std::string jar = makeZip(
        "app.jar",
        {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: a.B\r\n\r\n"}, {"a/B.class", "not really"}});
    const JarManifest manifest = readJarManifest(jar);
    ASSERT_EQ(JarManifest::Status::Ok, manifest.status);
    EXPECT_EQ((ManifestAttributes{{"Manifest-Version", "1.0"}, {"Main-Class", "a.B"}}), manifest.attributes);
}

TEST_F(JarFiles, UnusableJarsAreTold) {
    testsupport::writeFile(dir / "text.jar", "this is no zip");
    testsupport::makeDirs(dir / "directory.jar");
    const struct {
        std::string path;
        JarManifest::Status status;
        std::string message;
    } cases[] = {
        {dir / "missing.jar", JarManifest::Status::Unreadable,
         "Error: Unable to access jarfile " + (dir / "missing.jar")},
        {dir / "text.jar", JarManifest::Status::Corrupt, "Error: Invalid or corrupt jarfile " + (dir / "text.jar")},
        {dir / "directory.jar", JarManifest::Status::Corrupt,
         "Error: Invalid or corrupt jarfile " + (dir / "directory.jar")},
        {makeZip("nomanifest.jar", {{"a/B.class", "x"}}), JarManifest::Status::Corrupt,
         "Error: Invalid or corrupt jarfile " + (dir / "nomanifest.jar")},
        {makeZip("lowercase.jar", {{"meta-inf/manifest.mf", "Main-Class: a.B\n"}}), JarManifest::Status::Corrupt,
         "Error: Invalid or corrupt jarfile " + (dir / "lowercase.jar")},
        {makeZip("malformed.jar", {{"META-INF/MANIFEST.MF", "Main-Class:a.B\n"}}), JarManifest::Status::Corrupt,
         "Error: Invalid or corrupt jarfile " + (dir / "malformed.jar")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const JarManifest manifest = readJarManifest(c.path);
        EXPECT_EQ(c.status, manifest.status);
        EXPECT_EQ(c.message, jarErrorMessage(manifest.status, c.path));
    }
    EXPECT_EQ("no main manifest attribute, in x.jar", missingMainClassMessage("x.jar"));
}

TEST_F(JarFiles, EntryIsReadWholeWithinItsLimit) {
    const std::string image(70000, '\x89');
    const std::string jar = makeZip("app.jar", {{"img/splash.png", image}, {"empty", ""}});
    EXPECT_EQ(image, readJarEntry(jar, "img/splash.png", image.size()));
    EXPECT_EQ("", readJarEntry(jar, "empty", 0));
    testsupport::writeFile(dir / "text.jar", "this is no zip");
    const struct {
        std::string label;
        std::string jar;
        std::string entry;
    } absent[] = {
        {"entry larger than the limit", jar, "img/splash.png"},  {"no such entry", jar, "img/other.png"},
        {"names compare exactly", jar, "IMG/splash.png"},        {"not a zip", dir / "text.jar", "img/splash.png"},
        {"no such file", dir / "missing.jar", "img/splash.png"},
    };
    for (const auto& c : absent) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(std::nullopt, readJarEntry(c.jar, c.entry, image.size() - 1));
    }
}

}  // namespace
}  // namespace zarn
