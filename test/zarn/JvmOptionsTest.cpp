// The option list for JNI_CreateJavaVM, made from parsed command lines.
#include <gtest/gtest.h>

#include "JvmOptions.h"
#include "ParseSupport.h"

namespace zarn {
namespace {

// Hands the class path back unchanged, so the check at the end sees the options as written,
// without the brackets that `bracketed` adds.
std::string identity(const std::string& classPath) {
    return classPath;
}

// Each case goes through `bracketed`, so a bracketed class path passed through the expansion and a
// bare one, such as the jar of -jar, did not. -Dsun.java.launcher=SUN_STANDARD comes last every
// time. A -cp value beats the class path variable. With neither, the class path is "." only when a
// main class, not a module, is launched.
TEST(JvmOptions, PlaceTheClassPathAndTheLaunchPropertiesAsJavaDoes) {
    const struct {
        Args args;
        std::optional<std::string> classPathVariable;
        Args expected;
    } cases[] = {
        {{"-Dx=1", "app.Main", "a b", "c"},
         std::nullopt,
         {"-Djava.class.path=[.]", "-Dx=1", "-Dsun.java.command=app.Main a b c", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"app.Main"},
         "env/*",
         {"-Djava.class.path=[env/*]", "-Dsun.java.command=app.Main", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-Djava.class.path=/user", "-cp", "lib/*", "app.Main"},
         "ignored",
         {"-Djava.class.path=/user", "-Djava.class.path=[lib/*]", "-Dsun.java.command=app.Main",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-p", "mods", "-m", "mod", "x"},
         std::nullopt,
         {"-Djava.class.path=[]", "--module-path=mods", "-Djdk.module.main=mod", "-Dsun.java.command=mod x",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        // The main class is recorded later, once the JVM has listed its settings.
        {{"-m", "mod/pkg.Main"},
         "cp",
         {"-Djava.class.path=[cp]", "-Djdk.module.main=mod", "-Dsun.java.command=mod/pkg.Main",
          "-Dsun.java.launcher=SUN_STANDARD"}},
        // With nothing to launch there is no command, and no "." for a class path.
        {{"-version"}, std::nullopt, {"-Djava.class.path=[]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"--list-modules"}, "env", {"-Djava.class.path=[env]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-cp", "lib", "-help", "app.Main"},
         std::nullopt,
         {"-Djava.class.path=[lib]", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"--list-modules", "app.Main", "x"},
         std::nullopt,
         {"-Djava.class.path=[.]", "-Dsun.java.command=app.Main x", "-Dsun.java.launcher=SUN_STANDARD"}},
        {{"-cp", "gone", "-Dx=1", "-jar", "app.jar", "-v"},
         "gone too",
         {"-Dx=1", "-Djava.class.path=app.jar", "-Dsun.java.command=app.jar -v", "-Dsun.java.launcher=SUN_STANDARD"}},
    };
    for (const auto& c : cases) {
        // Several cases share a first argument, so the expected list in the failure tells them
        // apart.
        SCOPED_TRACE(c.args.front());
        const ParsedCommandLine parsed = parse(c.args);
        ASSERT_EQ("", parsed.error);
        // In the first case the main class and its arguments are joined with single spaces into
        // "app.Main a b c", so "a b" carries no quoting.
        EXPECT_EQ(c.expected, jvmOptions(parsed.plan, c.classPathVariable, bracketed));
    }
    // The user's own sun.java.command loses, as with `java`.
    const auto options = jvmOptions(parse({"-Dsun.java.command=mine", "Main"}).plan, std::nullopt, identity);
    // Second to last is where the launcher's sun.java.command lands, just before the launcher
    // property, and it holds the parsed main class.
    EXPECT_EQ("-Dsun.java.command=Main", options[options.size() - 2]);
}
}  // namespace
}  // namespace zarn
