// The launcher's work before the runtime is called, at growing sizes: a cfg of N lines read, expanded
// and assembled into the JVM argument vector by AppLauncher (as at every start), and the launch data
// block made from a Jvm of N arguments. Both must grow linearly; benchmark's complexity fit reports it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AppLauncher.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

namespace fs = std::filesystem;

// As in a launch without debug output: records are composed and then dropped.
void quietLogging() {
    static NopLogAppender nop;
    Logger::defaultLogger().setAppender(nop);
}

// No command-line arguments, so the configured ones are used, as when a bundle is opened.
void noCommandArguments() {
    static char program[] = "corvane_bench";
    static char* arguments[] = {program, nullptr};
    SysInfo::argc = 1;
    SysInfo::argv = arguments;
}

// A bundle-like tree in a scratch directory: Contents/app/<this program's name>.cfg with `lines`
// lines, a third each of class path entries, java options and program arguments, each value using
// a macro; and a runtime whose launcher library file exists (it is never loaded here).
class ScratchBundle {
public:
    explicit ScratchBundle(long lines)
        : root(fs::temp_directory_path() / ("corvane-bench-" + std::to_string(lines) + ".app")) {
        fs::remove_all(root);
        fs::create_directories(appDir());
        fs::create_directories(root / "Contents/runtime/Contents/Home/lib");
        std::ofstream(root / "Contents/runtime/Contents/Home/lib/libzarn.dylib") << "not loaded";

        const std::string exe = fs::path(SysInfo::getProcessModulePath()).filename().string();
        std::ofstream cfg(appDir() / (exe + ".cfg"), std::ios::binary);
        const long perSection = (lines - 4) / 3;
        cfg << "[Application]\napp.mainclass=com.example.Main\n";
        for (long i = 0; i < perSection; ++i) {
            cfg << "app.classpath=$APPDIR/lib/library-" << i << ".jar\n";
        }
        cfg << "[JavaOptions]\n";
        for (long i = 0; i < perSection; ++i) {
            cfg << "java-options=-Dprop" << i << "=$ROOTDIR/Contents/Resources\n";
        }
        cfg << "[ArgOptions]\n";
        for (long i = 0; i < lines - 4 - 2 * perSection; ++i) {
            cfg << "arguments=--input=$BINDIR/data-" << i << ".txt\n";
        }
    }
    ~ScratchBundle() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    ScratchBundle(const ScratchBundle&) = delete;
    ScratchBundle& operator=(const ScratchBundle&) = delete;

    fs::path appDir() const { return root / "Contents/app"; }

    AppLauncher launcher() const {
        AppLauncher result;
        result.setRootDir(root.string())
            .setAppDir(appDir().string())
            .setDefaultRuntimeDir((root / "Contents/runtime").string())
            .addJvmLibCandidate("Contents/Home/lib/libzarn.dylib")
            .setLibEnvVariableName("DYLD_LIBRARY_PATH");
        return result;
    }

private:
    const fs::path root;
};

void BM_CfgToJvmArguments(benchmark::State& state) {
    quietLogging();
    noCommandArguments();
    const ScratchBundle bundle(state.range(0));
    const AppLauncher launcher = bundle.launcher();
    std::size_t arguments = 0;
    for (auto _ : state) {
        const std::unique_ptr<Jvm> jvm = launcher.createJvmLauncher();
        arguments = jvm->getArguments().size();
        benchmark::DoNotOptimize(jvm.get());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["jvm_args"] = static_cast<double>(arguments);
}

void BM_LaunchDataBlock(benchmark::State& state) {
    quietLogging();
    Jvm jvm;
    jvm.setPath("/Applications/Demo.app/Contents/runtime/Contents/Home/lib/libzarn.dylib");
    jvm.addEnvVariable("DYLD_LIBRARY_PATH", ":/Applications/Demo.app/Contents/app");
    for (long i = 0; i < state.range(0); ++i) {
        jvm.addArgument("--input=/Applications/Demo.app/Contents/MacOS/data-" + std::to_string(i) + ".txt");
    }
    int size = 0;
    for (auto _ : state) {
        JvmlLauncherData* const block = jvmLauncherCreateJvmlLauncherData(&api, jvm.exportLauncher(), &size);
        if (block == nullptr) {
            state.SkipWithError("no launch data block");
            break;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_CfgToJvmArguments)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LaunchDataBlock)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
