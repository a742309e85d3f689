/*
 * Tests the C interface of the launcher library. A Jvm is exported into a handle, then sized and
 * packed into one JvmlLauncherData block whose header points into the block itself.
 * jvmLauncherCreateJvmlLauncherData drives this through a table of three functions and closes the
 * handle on every path where one was given. jvmLauncherStartJvm sets the block's environment
 * variables and calls the runtime entry with the block's arguments, writing to stderr only when
 * CORVANE_DEBUG is exactly true. A counting table and a recording entry function let the tests
 * observe each call and its arguments.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "JvmLauncher.h"
#include "JvmLauncherLib.h"
#include "LaunchTestSupport.h"
#include "ZarnLaunch.h"

namespace {

using launchtest::CapturedStderr;
using launchtest::expectedBlockSize;
using launchtest::Record;
using launchtest::RecordedLog;
using launchtest::ScopedEnv;
using namespace std::string_literals;

struct FreeBlock {
    // Lets unique_ptr release a block with std::free. Every Block here holds the result of
    // jvmLauncherCreateJvmlLauncherData.
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};
using Block = std::unique_ptr<JvmlLauncherData, FreeBlock>;

// names and values are parallel lists, so values needs at least as many entries as names.
struct LaunchParams {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

// Each call returns a new handle, which the caller must either close or pass to
// jvmLauncherCreateJvmlLauncherData, which consumes it.
JvmlLauncherHandle exportLauncher(const LaunchParams& p) {
    Jvm jvm;
    jvm.setPath(p.path);
    for (const std::string& arg : p.args) {
        jvm.addArgument(arg);
    }
    for (std::size_t i = 0; i != p.names.size(); ++i) {
        jvm.addEnvVariable(p.names[i], p.values[i]);
    }
    // The handle holds a copy: it outlives the Jvm it was made from.
    return jvm.exportLauncher();
}

// Reads through memcpy because the packed layout puts arrays right after texts of any length, so a
// pointer or int in the block may not be aligned.
template <class T>
T readAt(const unsigned char* base, std::size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof(value));
    return value;
}

// Formats a pointer the way an ostream does, to match the address text in the trace record.
std::string addressOf(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

// The first layout has a 35-byte path and a 26-byte argument, and the second is entirely empty.
// The third holds an empty argument and an empty value, which still take their NUL byte each.
const LaunchParams kLayouts[] = {
    {"one argument, no environment", "/rt/Contents/Home/lib/libzarn.dylib", {"/bundle/Contents/MacOS/App"}, {}, {}},
    {"nothing at all", "", {}, {}, {}},
    {"arguments and environment",
     "/rt/libzarn.dylib",
     {"/bundle/App", "-Dgreeting=hello world", "", "Main"},
     {"DYLD_LIBRARY_PATH", "EMPTY"},
     {"/bundle/Contents/app:/usr/lib", ""}},
};

// Reads the whole block back from its raw bytes and checks that every piece lies exactly where
// the packed layout puts it, reached through the header's pointers.
void expectPackedLayout(const JvmlLauncherData* block, int size, const LaunchParams& p) {
    const unsigned char* const base = reinterpret_cast<const unsigned char*>(block);
    const auto at = [base](std::size_t offset) { return reinterpret_cast<const char*>(base + offset); };
    // The header is 40 bytes: the path pointer at 0, the argument count at 8, the variable count
    // at 12, then pointers to the argument, name and value arrays at 16, 24 and 32. After it come
    // the path, then each array followed by its texts, packed with no padding and with 8-byte
    // pointer slots.
    std::size_t pos = 40;

    EXPECT_EQ(readAt<const char*>(base, 0), at(pos));
    EXPECT_EQ(std::string(at(pos)), p.path);
    pos += p.path.size() + 1;

    EXPECT_EQ(readAt<std::int32_t>(base, 8), static_cast<std::int32_t>(p.args.size()));
    EXPECT_EQ(readAt<std::int32_t>(base, 12), static_cast<std::int32_t>(p.names.size()));

    // One pointer array and its texts; `headerOffset` holds the array's address.
    const auto expectArray = [&](std::size_t headerOffset, const std::vector<std::string>& texts, bool terminated) {
        // Each array starts where the previous texts ended. Only the argument array gets a
        // trailing null pointer, so two arguments take 24 bytes of pointers and two names take 16.
        const std::size_t array = pos;
        EXPECT_EQ(readAt<const char*>(base, headerOffset), at(array));
        pos += 8 * (texts.size() + (terminated ? 1 : 0));
        for (std::size_t i = 0; i != texts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(readAt<const char*>(base, array + 8 * i), at(pos));
            EXPECT_EQ(std::string(at(pos)), texts[i]);
            pos += texts[i].size() + 1;
        }
        if (terminated) {
            EXPECT_EQ(readAt<const char*>(base, array + 8 * texts.size()), nullptr);
        }
    };
    expectArray(16, p.args, true);
    expectArray(24, p.names, false);
    expectArray(32, p.values, false);
    // The walk must stop exactly at the block's end, so the block holds no extra bytes.
    EXPECT_EQ(pos, static_cast<std::size_t>(size));
}

TEST(JvmlLauncherData, IsOnePackedBlockSizedByTheFormula) {
    for (const LaunchParams& p : kLayouts) {
        SCOPED_TRACE(p.name);
        const int expectedSize = expectedBlockSize(p.path, p.args, p.names, p.values);

        // Sizing uses one handle, which is closed here, while creation consumes a second fresh
        // handle. The value -7 shows whether outSize was written.
        const JvmlLauncherHandle sizing = exportLauncher(p);
        EXPECT_EQ(jvmLauncherGetAPI()->getJvmlLauncherDataSize(sizing), expectedSize);
        jvmLauncherGetAPI()->closeHandle(sizing);

        int outSize = -7;
        const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportLauncher(p), &outSize));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(outSize, expectedSize);
        expectPackedLayout(block.get(), outSize, p);
    }
}

TEST(JvmlLauncherData, OneArgumentWithoutEnvironmentEndsWithBothEnvironmentArrays) {
    const LaunchParams& p = kLayouts[0];
    int size = 0;
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportLauncher(p), &size));
    ASSERT_NE(block, nullptr);
    // 40 header bytes, the 35-byte path and its NUL, 16 bytes for one argument pointer plus the
    // null terminator, then the 26-byte argument and its NUL, giving 119 bytes. With no variables,
    // both environment arrays are empty, so their header pointers equal the block's end.
    EXPECT_EQ(size, 40 + (35 + 1) + 16 + (26 + 1));
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(block.get()) + size;
    EXPECT_EQ(readAt<const unsigned char*>(reinterpret_cast<const unsigned char*>(block.get()), 24), end);
    EXPECT_EQ(readAt<const unsigned char*>(reinterpret_cast<const unsigned char*>(block.get()), 32), end);
}

TEST(JvmlLauncherData, TheFillFunctionWritesNothingIntoABufferThatIsTooSmall) {
    const LaunchParams& p = kLayouts[2];
    const int size = expectedBlockSize(p.path, p.args, p.names, p.values);
    const JvmlLauncherAPI_InitJvmlLauncherDataFunc init = jvmLauncherGetAPI()->initJvmlLauncherData;
    const struct {
        int bufferSize;
        bool filled;
    } cases[] = {{size - 1, false}, {0, false}, {size, true}, {size + 16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        // Room for the largest case plus a tail that must stay untouched; 8-byte aligned like malloc's.
        std::vector<std::uint64_t> storage((static_cast<std::size_t>(size) + 32) / 8 + 1, 0xA5A5A5A5A5A5A5A5u);
        unsigned char* const buffer = reinterpret_cast<unsigned char*>(storage.data());
        const JvmlLauncherHandle handle = exportLauncher(p);

        JvmlLauncherData* const result = init(handle, buffer, c.bufferSize);
        // initJvmlLauncherData does not consume the handle, so the test closes it here.
        jvmLauncherGetAPI()->closeHandle(handle);

        const std::size_t untouchedFrom = c.filled ? static_cast<std::size_t>(size) : 0;
        for (std::size_t i = untouchedFrom; i != storage.size() * 8; ++i) {
            ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
        }
        if (c.filled) {
            EXPECT_EQ(result, reinterpret_cast<JvmlLauncherData*>(buffer));
            expectPackedLayout(result, size, p);
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
}

TEST(JvmlLauncherData, SizingAndFillingAreTraced) {
    const LaunchParams& p = kLayouts[2];
    const std::string size = std::to_string(expectedBlockSize(p.path, p.args, p.names, p.values));
    const JvmlLauncherHandle handle = exportLauncher(p);
    // The log is captured only after the handle is made, so only creation's records appear: two
    // Need records, then the Initialized record with the block's address.
    const RecordedLog log;
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), handle, nullptr));
    ASSERT_NE(block, nullptr);

    const Record need{"TRACE", "JvmLauncher.cpp", 319, "initJvmlLauncherData",
                      "Need " + size + " bytes for JvmlLauncherData buffer"};
    EXPECT_EQ(log.records, (std::vector<Record>{
                               need,
                               need,
                               {"TRACE", "JvmLauncher.cpp", 316, "initJvmlLauncherData",
                                "Initialized " + size + " bytes at " + addressOf(block.get()) + " address"},
                           }));
}

// A table around the launcher's own, counting the calls of each slot and able to fail on purpose.
struct TableCalls {
    int closeHandle = 0;
    int getSize = 0;
    int init = 0;
};
// Kept as globals because the table's lambdas must have no captures to convert to plain function
// pointers.
TableCalls calls;
// When set, replaces the real size, so that sizes 0 and -1 can be tested.
std::optional<int> forcedSize;
// Makes the fill slot return null without calling the real fill.
bool failInit = false;

const JvmLauncherAPI countingApi = {
    [](JvmlLauncherHandle h) {
        ++calls.closeHandle;
        jvmLauncherGetAPI()->closeHandle(h);
    },
    [](JvmlLauncherHandle h) {
        ++calls.getSize;
        return forcedSize ? *forcedSize : jvmLauncherGetAPI()->getJvmlLauncherDataSize(h);
    },
    [](JvmlLauncherHandle h, void* buffer, int size) {
        ++calls.init;
        return failInit ? nullptr : jvmLauncherGetAPI()->initJvmlLauncherData(h, buffer, size);
    },
};

// The handle is closed exactly once whenever one was given: when sizing returns 0 or -1, when
// filling fails, and when the block is made. outSize keeps -7 unless a block is made.
TEST(JvmLauncherCreateJvmlLauncherData, ConsumesTheHandleOnEveryPath) {
    const struct {
        const char* name;
        bool nullHandle;
        std::optional<int> size;
        bool failInit;
        bool made;
        int getSizeCalls;
        int initCalls;
        int closeCalls;
    } cases[] = {
        {"null handle: no slot is called", true, std::nullopt, false, false, 0, 0, 0},
        {"size 0", false, 0, false, false, 1, 0, 1},
        {"size -1", false, -1, false, false, 1, 0, 1},
        {"fill fails: the buffer is freed", false, std::nullopt, true, false, 1, 1, 1},
        {"made", false, std::nullopt, false, true, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls = {};
        forcedSize = c.size;
        failInit = c.failInit;
        int outSize = -7;

        const Block block(jvmLauncherCreateJvmlLauncherData(
            &countingApi, c.nullHandle ? nullptr : exportLauncher(kLayouts[0]), &outSize));

        EXPECT_EQ(block != nullptr, c.made);
        EXPECT_EQ(outSize, c.made ? expectedBlockSize(kLayouts[0].path, kLayouts[0].args, {}, {}) : -7);
        EXPECT_EQ(calls.getSize, c.getSizeCalls);
        EXPECT_EQ(calls.init, c.initCalls);
        EXPECT_EQ(calls.closeHandle, c.closeCalls);
    }
    // Restores the real behavior of the table's slots.
    forcedSize.reset();
    failInit = false;
}

TEST(JvmLauncherCreateJvmlLauncherData, AcceptsANullSizePointer) {
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportLauncher(kLayouts[2]), nullptr));
    ASSERT_NE(block, nullptr);
    expectPackedLayout(block.get(),
                       expectedBlockSize(kLayouts[2].path, kLayouts[2].args, kLayouts[2].names, kLayouts[2].values),
                       kLayouts[2]);
}

TEST(JvmLauncherLog, WritesOnlyWhenDebugOutputIsExactlyTrue) {
    // Only the exact text true turns output on. An unset variable, other letter case, 1, an empty
    // value or a trailing blank do not. The argument holding % signs is printed as given and not
    // read as a format.
    const struct {
        std::optional<std::string> debug;
        std::string expected;
    } cases[] = {
        {std::nullopt, ""}, {"TRUE", ""}, {"1", ""}, {"", ""}, {"true ", ""}, {"true", "value 42 [50% of %s]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug.value_or("(unset)"));
        const ScopedEnv env({{"CORVANE_DEBUG", c.debug}});
        CapturedStderr err;
        jvmLauncherLog("value %d [%s]", 42, "50% of %s");
        EXPECT_EQ(err.text(), c.expected);
    }
}

// The runtime's entry as the tests see it: what it was given, and the environment at that moment.
struct EntryCall {
    int count = 0;
    int argc = -1;
    char** argv = nullptr;
    int p3 = -1, p5 = -1, p11 = -1, p12 = -1, p13 = -1, p14 = -1;
    const char** p4 = nullptr;
    const char** p6 = nullptr;
    std::vector<std::optional<std::string>> texts;  // positions 7 to 10
    std::vector<std::optional<std::string>> env;    // the variables of kEntryEnv
};
// Filled by fakeEntry and reset by each test before it starts the runtime.
EntryCall entryCall;
// fakeEntry samples these variables at call time, which shows whether they were set before the
// entry ran.
const char* const kEntryEnv[] = {"CORVANE_LIB_TEST_A", "CORVANE_LIB_TEST_C"};

std::optional<std::string> textOrNull(const char* p) {
    return p ? std::optional<std::string>(p) : std::nullopt;
}

// Records every argument and returns 7, so the tests can check that jvmLauncherStartJvm returns
// the entry's result.
int fakeEntry(int argc, char** argv, int p3, const char** p4, int p5, const char** p6, const char* p7, const char* p8,
              const char* p9, const char* p10, int p11, int p12, int p13, int p14) {
    EntryCall& c = entryCall;
    ++c.count;
    c.argc = argc;
    c.argv = argv;
    c.p3 = p3;
    c.p4 = p4;
    c.p5 = p5;
    c.p6 = p6;
    c.texts = {textOrNull(p7), textOrNull(p8), textOrNull(p9), textOrNull(p10)};
    c.p11 = p11;
    c.p12 = p12;
    c.p13 = p13;
    c.p14 = p14;
    c.env.clear();
    for (const char* name : kEntryEnv) {
        c.env.push_back(textOrNull(std::getenv(name)));
    }
    return 7;
}

TEST(JvmLauncherStartJvm, LogsSetsTheEnvironmentAndCallsTheEntryWithTheContract) {
    const LaunchParams p{"start",
                         "/rt/libzarn.dylib",
                         {"/bundle/App", "100%d%s", "Main"},
                         {"CORVANE_LIB_TEST_A", "BAD=NAME", "CORVANE_LIB_TEST_C"},
                         {"a value", "never set", "=c"}};
    // setenv rejects a name holding '=', so BAD=NAME fails and is logged as setenv(1) failed,
    // while the variable after it is still set. The first variable's old value is overwritten, and
    // a value starting with '=' is kept whole.
    const ScopedEnv env(
        {{"CORVANE_DEBUG", "true"}, {"CORVANE_LIB_TEST_A", "old"}, {"CORVANE_LIB_TEST_C", std::nullopt}});
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportLauncher(p), nullptr));
    ASSERT_NE(block, nullptr);
    entryCall = {};

    CapturedStderr err;
    void* entryAddress = nullptr;
    ZarnLaunchFunction* const entry = fakeEntry;
    // The entry is passed as a void pointer, and memcpy moves the function pointer's bits because
    // a direct cast between function and object pointers is not portable.
    std::memcpy(&entryAddress, &entry, sizeof(entryAddress));
    const int rc = jvmLauncherStartJvm(block.get(), entryAddress);

    EXPECT_EQ(rc, 7);
    EXPECT_EQ(err.text(),
              "zarn lib: [/rt/libzarn.dylib]\n"
              "zarn arg[0]: [/bundle/App]\n"
              "zarn arg[1]: [100%d%s]\n"
              "zarn arg[2]: [Main]\n"
              "env var[0]: CORVANE_LIB_TEST_A=[a value]\n"
              "env var[1]: BAD=NAME=[never set]\n"
              "env var[2]: CORVANE_LIB_TEST_C=[=c]\n"
              "setenv(1) failed\n");

    const EntryCall& c = entryCall;
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.argc, 3);
    // argv is the block's own argument array, not a copy of it.
    EXPECT_EQ(c.argv, block->args);
    EXPECT_EQ(c.p3, 0);
    EXPECT_EQ(c.p4, nullptr);
    EXPECT_EQ(c.p5, 0);
    EXPECT_EQ(c.p6, nullptr);
    EXPECT_EQ(c.texts, (std::vector<std::optional<std::string>>{""s, ""s, "java"s, "java"s}));
    EXPECT_EQ(std::vector<int>({c.p11, c.p12, c.p13, c.p14}), std::vector<int>({0, 0, 0, 0}));
    // Set before the call; the failing variable did not stop the one after it.
    EXPECT_EQ(c.env, (std::vector<std::optional<std::string>>{"a value"s, "=c"s}));
}

TEST(JvmLauncherStartJvm, WritesNothingWithoutDebugOutput) {
    // Without CORVANE_DEBUG nothing reaches stderr, but the variable is still set before the entry
    // runs.
    const ScopedEnv env({{"CORVANE_DEBUG", std::nullopt}, {"CORVANE_LIB_TEST_A", std::nullopt}});
    const Block block(jvmLauncherCreateJvmlLauncherData(
        jvmLauncherGetAPI(), exportLauncher({"quiet", "/rt/lib", {"/App"}, {"CORVANE_LIB_TEST_A"}, {"v"}}), nullptr));
    ASSERT_NE(block, nullptr);
    entryCall = {};
    void* entryAddress = nullptr;
    ZarnLaunchFunction* const entry = fakeEntry;
    std::memcpy(&entryAddress, &entry, sizeof(entryAddress));

    CapturedStderr err;
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), entryAddress), 7);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(entryCall.env[0], "v"s);
}

}  // namespace
