// Reading and macro expansion of configuration files of growing size, a macro in every value.
// Both must stay linear in the size of the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CfgFile.h"
#include "DemoBundleMacros.h"

namespace {

// A file of `lines` lines (headers included) spread over the sections the launcher reads; every value
// holds one of the three macros.
std::string cfgText(long lines) {
    // Four fixed lines (three headers and mainjar) plus the entries. For 10 lines perSection is 3,
    // giving 4 + 3 + 3 + 0 = 10 lines.
    std::string text = "[Application]\napp.mainjar=$APPDIR/main.jar\n";
    const long perSection = lines / 3;
    for (long i = 0; i < perSection; ++i) {
        text += "app.classpath=$APPDIR/lib/library-" + std::to_string(i) + ".jar\n";
    }
    text += "[JavaOptions]\n";
    for (long i = 0; i < perSection; ++i) {
        text += "java-options=-Dprop" + std::to_string(i) + "=$ROOTDIR/Contents/Resources\n";
    }
    text += "[ArgOptions]\n";
    // The last section takes the remainder so the total is exactly `lines`. For 1000 lines it gets
    // 1000 - 4 - 666 = 330 entries.
    for (long i = 0; i < lines - 4 - 2 * perSection; ++i) {
        text += "arguments=--input=$BINDIR/data-" + std::to_string(i) + ".txt\n";
    }
    return text;
}

// Writes the generated text to a temporary file named after the line count and deletes it on
// destruction. Copying is deleted so that only one object removes the file.
class CfgFileOnDisk {
public:
    explicit CfgFileOnDisk(long lines)
        : path(
              (std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(lines) + ".cfg")).string()) {
        const std::string text = cfgText(lines);
        // Kept for the bytes-per-second counters.
        size = text.size();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it before any load reads the file.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~CfgFileOnDisk() { std::remove(path.c_str()); }
    CfgFileOnDisk(const CfgFileOnDisk&) = delete;
    CfgFileOnDisk& operator=(const CfgFileOnDisk&) = delete;

    const std::string path;
    std::size_t size = 0;
};

// The file is written once, outside the timed loop. Each iteration reads it from disk and then
// expands it.
void BM_LoadAndExpand(benchmark::State& state) {
    const CfgFileOnDisk file(state.range(0));
    for (auto _ : state) {
        const CfgFile expanded = CfgFile::load(file.path).expandMacros(testsupport::demoBundleMacros());
        // Passing the address keeps the result from being optimised away.
        benchmark::DoNotOptimize(&expanded);
    }
    // Bytes are iterations times file size and items are lines, so the per-line rate can be
    // compared across sizes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load(benchmark::State& state) {
    const CfgFileOnDisk file(state.range(0));
    for (auto _ : state) {
        const CfgFile cfg = CfgFile::load(file.path);
        benchmark::DoNotOptimize(&cfg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Loading happens before the loop, so only expansion is timed; no byte counter is set.
void BM_Expand(benchmark::State& state) {
    const CfgFileOnDisk file(state.range(0));
    const CfgFile cfg = CfgFile::load(file.path);
    for (auto _ : state) {
        const CfgFile expanded = cfg.expandMacros(testsupport::demoBundleMacros());
        benchmark::DoNotOptimize(&expanded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Three sizes, each 100 times the last; a per-item rate that stays flat across them shows linear
// growth.
BENCHMARK(BM_LoadAndExpand)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Expand)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
