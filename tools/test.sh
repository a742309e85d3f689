#!/usr/bin/env bash
# Runs every test that applies to this machine. Installs what is missing first.
#
# What runs where:
#   Linux (where the project is developed and proven): the assembler's mypy and pytest runs; the
#     release build's CTest suite (unit tests, the launcher and runtime library started as
#     processes, the Java end-to-end suite, the install tests with the Debian package, and a few
#     launches under valgrind's memcheck, CTest label "memcheck"); the AddressSanitizer + UBSan
#     build's suite; the benchmark programs built; short fuzz runs.
#   macOS (built by the CI workflow .github/workflows/macos.yml, not run on our machines): the
#     assembler's runs and the release build's suite only. There is no valgrind, no Xvfb and no
#     Debian package there, Apple's clang has no libFuzzer, and its AddressSanitizer has no leak
#     checker, which the sanitizer build's suite relies on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

linux=true
# Debian's mypy and pytest belong to Debian's interpreter, which need not be the python3 first on
# PATH; on macOS they are installed for the python3 on PATH.
python=/usr/bin/python3
if [ "$(uname -s)" = Darwin ]; then
    linux=false
    python=python3
fi

jobs=$(getconf _NPROCESSORS_ONLN)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The bundle assembler's types first, as they take seconds.
"$python" -m mypy --strict tools/corvane_bundle

# A failing CTest run fails the script at its end, after the closing line has counted every run.
ctest_failed=0
cmake --preset default
cmake --build --preset default -j "$jobs"
# The assembler's own tests after the build: those that assemble and start real bundles need the
# launcher and libzarn it makes.
"$python" -m pytest -q -p no:cacheprovider test/tools/corvane_bundle | tee "$logs/pytest.log"
ctest --preset default -j "$jobs" | tee "$logs/default.log" || ctest_failed=1

runs=(default)
if $linux; then
    runs+=(asan)
    cmake --preset asan
    cmake --build --preset asan -j "$jobs"
    ctest --preset asan -j "$jobs" | tee "$logs/asan.log" || ctest_failed=1

    # The benchmark programs are built, not run, so that they keep compiling; bench/README.md runs them.
    cmake --preset bench
    cmake --build --preset bench -j "$jobs" --target corvane_bench returnzarn zarn_floor zarn_bench

    # Short fuzz runs: the configuration reader with the macro expansion, the way from a cfg to the
    # launch data block and the hand-over, then the runtime library's parsers and its zip reader. New
    # inputs go to scratch corpora so the seeds under test/ stay as they are; a crashing input is kept
    # in build-fuzz/. Longer runs: bench/README.md.
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$jobs" --target cfg_fuzz launch_data_fuzz zarn_parsers_fuzz zarn_zip_fuzz
    fuzz_corpus=$logs/corpus
    mkdir -p "$fuzz_corpus/cfg" "$fuzz_corpus/launch" "$fuzz_corpus/zarn" "$fuzz_corpus/zip"
    build-fuzz/bin/cfg_fuzz -max_total_time=60 -timeout=10 -artifact_prefix=build-fuzz/ \
        "$fuzz_corpus/cfg" test/fuzz/corpus/cfg
    build-fuzz/bin/launch_data_fuzz -max_total_time=60 -timeout=10 -artifact_prefix=build-fuzz/ \
        "$fuzz_corpus/launch" test/fuzz/corpus/launch
    build-fuzz/bin/zarn_parsers_fuzz -max_total_time=45 -timeout=10 -artifact_prefix=build-fuzz/ \
        "$fuzz_corpus/zarn" test/fuzz/corpus/zarn
    build-fuzz/bin/zarn_zip_fuzz -max_total_time=30 -timeout=10 -artifact_prefix=build-fuzz/ \
        "$fuzz_corpus/zip" test/fuzz/corpus/zip

    # Argument files against `java`: random files given to each test runtime's java and to its libzarn
    # (release build) must reach the application alike. Each file starts two JVMs, so a few files only, from
    # a new seed each run; a difference prints the seed to run it again. Longer runs: bench/README.md.
    argfiles_seed=$(date +%s)
    for release in build/test/zarn/runtime*/release; do
        runtime=$(dirname "$release")
        case $runtime in *-seam) continue ;; esac
        build/bin/zarn_argfiles_differential "$PWD/$runtime" "$argfiles_seed" 12
    done
fi

# One closing line over the pytest run (a failure there has already stopped the script) and the
# CTest runs, from their summaries ("N% tests passed, F tests failed out of T"); a CTest run without
# a summary counts as failed.
passed=$(sed -n 's/^\([0-9]*\) passed.*/\1/p' "$logs/pytest.log")
failed=0
for run in "${runs[@]}"; do
    summary=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' \
        "$logs/$run.log")
    if [ -z "$summary" ]; then
        echo "error: the $run CTest run gave no summary" >&2
        ctest_failed=1
        continue
    fi
    read -r run_failed run_total <<<"$summary"
    failed=$((failed + run_failed))
    passed=$((passed + run_total - run_failed))
done
if $linux; then
    echo "The assembler's pytest suite, CTest (release and asan builds), the four fuzz runs and the argument files against java:"
else
    echo "The assembler's pytest suite and CTest (release build):"
fi
echo "$passed passed, $failed failed"
exit "$ctest_failed"
