// Jar manifests and entries read for a launch, and the messages of `java -jar` for jars it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "JarFile.h"
#include "TestSupport.h"
#include "ZipWriter.h"

namespace zarn {
namespace {

// Fixture whose tests each write their jars into the one temporary directory `dir` and read them
// back by path.
class JarFiles : public ::testing::Test {
protected:
    // Writes the archive's zip bytes to `dir / name` and returns that path, so a second jar of the
    // same name replaces the first.
    std::string makeJar(const std::string& name, const testzip::Archive& archive) {
        const std::string path = dir / name;
        testsupport::writeFile(path, testzip::write(archive));
        return path;
    }

    // The entry is named exactly META-INF/MANIFEST.MF; it is deflated unless `deflate` is false,
    // in which case it is stored.
    static testzip::Entry manifest(const std::string& text, bool deflate = true) {
        return {"META-INF/MANIFEST.MF", text, deflate};
    }

    testsupport::TempDir dir{"zarn-jar"};
};

TEST_F(JarFiles, ManifestMainSectionIsRead) {
    const struct {
        std::string label;
        testzip::Archive archive;
        std::string mainClass;
    } cases[] = {
        {"deflated", {{manifest("Manifest-Version: 1.0\r\nMain-Class: a.B\r\n\r\n"), {"a/B.class", "x"}}}, "a.B"},
        {"stored, behind a script", {{manifest("Main-Class: a.B\n", false)}, "#!/bin/sh\nexec java -jar $0\n"}, "a.B"},
        // Before its JVM exists, `java -jar` reads the first of two manifests (the JVM then takes the last).
        {"twice", {{manifest("Main-Class: a.First\n"), manifest("Main-Class: a.Second\n")}}, "a.First"},
        // ... and does not compare the manifest's checksum.
        {"checksum not matching", {{manifest("Main-Class: a.Checked\n").withCrc(0)}}, "a.Checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case rewrites app.jar before reading it, so no case sees another's archive.
        const JarManifest read = readJarManifest(makeJar("app.jar", c.archive));
        // ASSERT ends the whole test, skipping later cases, because `at` on the next line would
        // throw if the attribute were absent.
        ASSERT_EQ(JarManifest::Status::Ok, read.status);
        EXPECT_EQ(c.mainClass, read.attributes.at("Main-Class"));
    }
}

TEST_F(JarFiles, UnusableJarsAreTold) {
    testsupport::writeFile(dir / "text.jar", "this is no zip");
    testsupport::makeDirs(dir / "directory.jar");
    // Opening a FIFO for reading without O_NONBLOCK blocks until a writer appears, so this case
    // also checks that the reader does not wait on it.
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.jar").c_str(), 0600));
    // The huge jar's manifest holds 16 << 20 = 16,777,216 spaces after its Main-Class line. The
    // bomb's holds 17 << 20 = 17,825,792 spaces, with withCentralSize(20) applied. Both must read
    // as Corrupt.
    const struct {
        std::string path;
        JarManifest::Status status;
    } cases[] = {
        {dir / "missing.jar", JarManifest::Status::Unreadable},
        {dir / "text.jar", JarManifest::Status::Corrupt},
        {dir / "directory.jar", JarManifest::Status::Corrupt},
        {dir / "pipe.jar", JarManifest::Status::Corrupt},
        {makeJar("nomanifest.jar", {{{"a/B.class", "x"}}}), JarManifest::Status::Corrupt},
        {makeJar("lowercase.jar", {{{"meta-inf/manifest.mf", "Main-Class: a.B\n"}}}), JarManifest::Status::Corrupt},
        {makeJar("malformed.jar", {{manifest("Main-Class:a.B\n")}}), JarManifest::Status::Corrupt},
        {makeJar("huge.jar", {{manifest("Main-Class: a.B\n" + std::string(16 << 20, ' '))}}),
         JarManifest::Status::Corrupt},
        {makeJar("bomb.jar", {{manifest("Main-Class: a.B\n" + std::string(17 << 20, ' ')).withCentralSize(20)}}),
         JarManifest::Status::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const JarManifest read = readJarManifest(c.path);
        EXPECT_EQ(c.status, read.status);
        // Only Unreadable gets the "Unable to access" wording; every other status here gets
        // "Invalid or corrupt". The path is appended as given.
        EXPECT_EQ((c.status == JarManifest::Status::Unreadable ? "Error: Unable to access jarfile "
                                                               : "Error: Invalid or corrupt jarfile ") +
                      c.path,
                  jarErrorMessage(read.status, c.path));
    }
    EXPECT_EQ("no main manifest attribute, in x.jar", missingMainClassMessage("x.jar"));
}

TEST_F(JarFiles, EntryIsReadWholeWithinItsLimit) {
    const std::string image(70000, '\x89');
    const std::string jar = makeJar(
        "app.jar",
        {{{"img/splash.png", image, true}, {"empty", ""}, testzip::Entry("img/damaged.png", image).withCrc(1)}});
    EXPECT_EQ(image, readJarEntry(jar, "img/splash.png", image.size()));
    // A present empty entry with a limit of 0 gives "", which is distinct from std::nullopt for an
    // absent one.
    EXPECT_EQ("", readJarEntry(jar, "empty", 0));
    // As `java` shows a splash image that does not match its checksum.
    EXPECT_EQ(image, readJarEntry(jar, "img/damaged.png", image.size()));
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
        // The limit is 69,999, one byte below the 70,000-byte splash image, so the first case
        // fails only on size. The others fail whatever the limit.
        EXPECT_EQ(std::nullopt, readJarEntry(c.jar, c.entry, image.size() - 1));
    }
}

}  // namespace
}  // namespace zarn
