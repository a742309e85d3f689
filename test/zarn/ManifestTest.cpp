#include <gtest/gtest.h>

#include "Manifest.h"

namespace zarn {
namespace {

TEST(Manifest, MainSectionWithContinuationsLineEndsAndAnyCase) {
    const auto attributes = parseManifest(
        "Manifest-Version: 1.0\r\n"
        "main-class: app.\r\n"
        " Main\r\n"
        "Add-Opens: java.base/java.lang\n"
        "  java.base/java.util\r"
        "Class-Path: a.jar: b.jar\n"
        "\n"
        "Name: app/Main.class\n"
        "Main-Class: not.This\n");
    ASSERT_TRUE(attributes);
    const ManifestAttributes expected = {{"Manifest-Version", "1.0"},
                                         {"main-class", "app.Main"},
                                         {"Add-Opens", "java.base/java.lang java.base/java.util"},
                                         {"Class-Path", "a.jar: b.jar"}};
    // Names keep the case they were written in; lookups ignore it.
    EXPECT_EQ(expected, *attributes);
    EXPECT_EQ("app.Main", attributes->at("MAIN-CLASS"));
}

TEST(Manifest, RepeatedNameKeepsTheLastValue) {
    EXPECT_EQ((ManifestAttributes{{"Main-Class", "Second"}}), parseManifest("Main-Class: First\nMain-Class: Second\n"));
}

TEST(Manifest, LastLineWithoutALineEndIsIgnored) {
    const struct {
        const char* text;
        ManifestAttributes expected;
    } cases[] = {
        {"Main-Class: app.Main", {}},
        {"Manifest-Version: 1.0\r\nMain-Class: app.Main", {{"Manifest-Version", "1.0"}}},
        {"Main-Class: app.Main\r", {{"Main-Class", "app.Main"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, parseManifest(c.text));
    }
}

TEST(Manifest, MalformedHeadersMakeTheManifestInvalid) {
    using namespace std::string_literals;
    for (const std::string& text :
         {"Main-Class: app.\n Main"s, "Main-Class: app.Main\nnot a header"s, "Main-Class:NoSpace\n"s, "Main-Class\n"s,
          ":\n"s, ":x\n"s, " continuation first\n"s, "Fo:o: value\n"s, "Main-Class:\tapp.Main\n"s,
          // A lone CR ends a line, so what follows it must be a header.
          "X: a\rb\nMain-Class: app.Main\n"s,
          // Reading stops at a NUL byte, which leaves "X" as a last line that is not a header.
          "Manifest-Version: 1.0\nX\0: y\nMain-Class: app.Main\n"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(std::nullopt, parseManifest(text));
    }
}

// Manifests that the JVM's reading refuses must pass this one unchanged, so that `java`'s own message is the one
// given; what they yield here is read no further than splash screen and native access.
TEST(Manifest, OddManifestsThatPassTheFirstReading) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        ManifestAttributes expected;
    } cases[] = {
        {"\xef\xbb\xbfMain-Class: app.Main\n", {{"\xef\xbb\xbfMain-Class", "app.Main"}}},
        {"Main-Class : app.Main\n", {{"Main-Class ", "app.Main"}}},
        {"Main-Class: app.Main\n\nFoo: bar\nnot a header\n", {{"Main-Class", "app.Main"}}},
        {"X-Long: " + std::string(70000, 'a') + "\n", {{"X-Long", std::string(70000, 'a')}}},
        {" Manifest-Version: 1.0\n continued\nMain-Class: app.Main\n",
         {{" Manifest-Version", "1.0continued"}, {"Main-Class", "app.Main"}}},
        {": value\nMain-Class: app.Main\n", {{"", "value"}, {"Main-Class", "app.Main"}}},
        {"Main-Class: app.Main\nX: y\0\nnot a header\n", {{"Main-Class", "app.Main"}}},
        {"\0Main-Class: app.Main\n", {}},
        {"Main-Class:  app.Main \n", {{"Main-Class", " app.Main "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 60)));
        EXPECT_EQ(c.expected, parseManifest(c.text));
    }
}

TEST(Manifest, LaunchAttributesAreTrimmedAndSplit) {
    const ManifestAttributes attributes = {{"Add-Opens", " java.base/java.lang  java.base/java.io "},
                                           {"Add-Exports", "java.base/sun.nio.ch"},
                                           {"Enable-Native-Access", " ALL-UNNAMED "},
                                           {"SplashScreen-Image", " splash.png "}};
    const JarLaunchAttributes result = jarLaunchAttributes(attributes);
    EXPECT_EQ((std::vector<std::string>{"java.base/java.lang", "java.base/java.io"}), result.addOpens);
    EXPECT_EQ((std::vector<std::string>{"java.base/sun.nio.ch"}), result.addExports);
    // `java` refuses " ALL-UNNAMED ", so the value must reach its check as written.
    EXPECT_EQ(" ALL-UNNAMED ", result.enableNativeAccess);
    EXPECT_EQ("splash.png", result.splashImage);

    const JarLaunchAttributes empty = jarLaunchAttributes({});
    EXPECT_TRUE(empty.addOpens.empty());
    EXPECT_EQ(std::nullopt, empty.enableNativeAccess);
    EXPECT_EQ(std::nullopt, empty.splashImage);
}

}  // namespace
}  // namespace zarn
