#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "NSExecutablePath.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(NSExecutablePath, FollowsTheMacCallingConvention) {
    std::uint32_t size = 0;
    ASSERT_EQ(_NSGetExecutablePath(nullptr, &size), -1);
    ASSERT_GT(size, 1u);
    const std::uint32_t needed = size;

    // One byte short: nothing is written, the needed size is reported again.
    std::vector<char> buffer(needed - 1, '#');
    size = needed - 1;
    EXPECT_EQ(_NSGetExecutablePath(buffer.data(), &size), -1);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(needed - 1, '#'));

    // Exactly the needed size: the path and its terminator fill the buffer.
    buffer.assign(needed, '#');
    size = needed;
    ASSERT_EQ(_NSGetExecutablePath(buffer.data(), &size), 0);
    EXPECT_EQ(buffer.back(), '\0');
    const std::string path(buffer.data());
    EXPECT_EQ(path.size() + 1, needed);
    // It names this very executable.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe")) << path;

    // A larger buffer works the same.
    std::vector<char> larger(needed + 10, '#');
    size = needed + 10;
    ASSERT_EQ(_NSGetExecutablePath(larger.data(), &size), 0);
    EXPECT_EQ(std::string(larger.data()), path);
}

TEST(NSExecutablePath, FallsBackToTheRealExecutableWhenTheStartPathNoLongerNamesIt) {
    // Started as ./framedriver, then moved to "/": the start path names nothing there.
    const fs::path driver(CORVANE_TEST_FRAME_DRIVER);
    testsupport::ProcessOptions options;
    options.cwd = driver.parent_path().string();
    const testsupport::ProcessResult r =
        testsupport::runProcess("./" + driver.filename().string(), {"chdir=/", "modulepath"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, fs::canonical(driver).string() + "\n");
}
