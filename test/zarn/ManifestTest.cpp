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
    for (const char* text : {"Main-Class: app.\n Main", "Main-Class: app.Main\nnot a header", "Main-Class:NoSpace\n",
                             "Main-Class\n", ": value\n", " continuation first\n", "Fo:o: value\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::nullopt, parseManifest(text));
    }
}

TEST(Manifest, LaunchAttributesAreTrimmedAndSplit) {
    const ManifestAttributes attributes = {{"Main-Class", "   app.Main   "},
                                           {"Add-Opens", " java.base/java.lang  java.base/java.io "},
                                           {"Add-Exports", "java.base/sun.nio.ch"},
                                           {"Enable-Native-Access", " ALL-UNNAMED "},
                                           {"SplashScreen-Image", "splash.png"}};
    const JarLaunchAttributes result = jarLaunchAttributes(attributes);
    EXPECT_EQ("app.Main", result.mainClass);
    EXPECT_EQ((std::vector<std::string>{"java.base/java.lang", "java.base/java.io"}), result.addOpens);
    EXPECT_EQ((std::vector<std::string>{"java.base/sun.nio.ch"}), result.addExports);
    EXPECT_EQ("ALL-UNNAMED", result.enableNativeAccess);
    EXPECT_EQ("splash.png", result.splashImage);

    const JarLaunchAttributes empty = jarLaunchAttributes({});
    EXPECT_EQ(std::nullopt, empty.mainClass);
    // `java -jar` takes an empty Main-Class for a class named "".
    EXPECT_EQ("", jarLaunchAttributes({{"Main-Class", " "}}).mainClass);
    EXPECT_TRUE(empty.addOpens.empty());
    EXPECT_EQ(std::nullopt, empty.enableNativeAccess);
}

}  // namespace
}  // namespace zarn
