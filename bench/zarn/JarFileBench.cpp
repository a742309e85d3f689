// Reading the manifest of a -jar application, as libzarn does before the JVM exists, from jars of a
// growing number of entries: the directory is read whole (the last manifest of the name counts), so the
// time must stay linear in it and small against a JVM's start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "JarFile.h"
#include "TestSupport.h"
#include "ZipWriter.h"

namespace {

void manifestRead(benchmark::State& state) {
    const testsupport::TempDir dir{"zarn-jar-bench"};
    std::vector<zarn::testzip::Entry> entries;
    entries.emplace_back("META-INF/MANIFEST.MF",
                         "Manifest-Version: 1.0\r\nMain-Class: com.example.app.Main\r\n"
                         "Class-Path: lib/a.jar lib/b.jar\r\n\r\n",
                         true);
    for (long i = 1; i < state.range(0); ++i) {
        entries.emplace_back("com/example/app/pkg" + std::to_string(i % 50) + "/Class" + std::to_string(i) + ".class",
                             std::string(200, static_cast<char>('a' + i % 26)), true);
    }
    const std::string jar = dir / "app.jar";
    testsupport::writeFile(jar, zarn::testzip::write({entries}));
    for (auto _ : state) {
        const zarn::JarManifest manifest = zarn::readJarManifest(jar);
        if (manifest.status != zarn::JarManifest::Status::Ok) {
            state.SkipWithError("manifest not read");
            break;
        }
        benchmark::DoNotOptimize(manifest);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(manifestRead)->Arg(1)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
