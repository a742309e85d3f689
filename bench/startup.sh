#!/usr/bin/env bash
# Start-up comparison of the launcher with what a user would use instead, and of a bundle with a
# class-data archive with `java -cp`. Builds what it needs (preset "bench", in build-startup/),
# assembles the bundles in build-startup/startup/, measures with hyperfine and /usr/bin/time -v in
# one session, and writes the table to build-startup/startup/results.md and standard output.
# See bench/README.md.
#
#   bench/startup.sh [--rounds N] [--fast-runs N] [--java-runs N] [--memory-runs N] [--jdk DIR] [--realtime]
#                    [--bundle-option OPTION]...
#
#   --rounds N       rounds of all measurements, one after the other; within a round every command
#                    runs a few times in turn, and the times of all rounds are pooled, so that a
#                    change in the machine's load hits every command alike (30)
#   --fast-runs N    runs per round of (a) and (b), which take milliseconds (60)
#   --java-runs N    runs per round of every command that starts a JVM (3)
#   --memory-runs N  runs of each command under /usr/bin/time -v, alternating (10)
#   --jdk DIR        the JDK of the bundles' runtimes and of the java commands
#                    (default: $JAVA_HOME, else the JDK of javac on the PATH)
#   --realtime       run the measurements under the real-time scheduling class (chrt -f 50), which
#                    keeps other work on a busy machine from interrupting them
#   --bundle-option OPTION
#                    an option of tools/corvane-bundle for the Hello bundle (c) only, e.g.
#                    --include-locales=en (repeatable; the Startup example formats dates in
#                    four locales, which such an option may change)
#
# Commands measured:
#   a  launcher      the launcher in a bundle whose runtime library returns at once
#   b  floor         a C program that only opens that library and calls its entry
#   c  bundle        a real bundle (jlink runtime, our libzarn) running the Hello example
#   d  java          java -cp hello.jar Hello, same JDK
#   e  script        a start script that execs java, as generated start scripts do
#   f  cds-bundle    the Startup example (~1700 classes) in a bundle with a class-data archive
#   g  cds-moved     the same bundle copied elsewhere after assembly
#   h  plain-bundle  the same bundle without the archive
#   i  cds-java      java -cp startup.jar Startup, same JDK
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

rounds=30 fast_runs=60 java_runs=3 memory_runs=10 jdk=${JAVA_HOME:-} realtime=() bundle_options=()
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --fast-runs) fast_runs=$2; shift 2 ;;
        --java-runs) java_runs=$2; shift 2 ;;
        --memory-runs) memory_runs=$2; shift 2 ;;
        --jdk) jdk=$2; shift 2 ;;
        --realtime) realtime=(chrt -f 50); shift ;;
        --bundle-option) bundle_options+=("$2"); shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "startup.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done

for tool in cmake hyperfine python3 /usr/bin/time; do
    command -v "$tool" > /dev/null ||
        { echo "startup.sh: $tool is missing (Debian: apt-get install cmake hyperfine python3 time)" >&2; exit 2; }
done
if [ -z "$jdk" ]; then
    javac=$(command -v javac) || { echo "startup.sh: no JDK found: pass --jdk" >&2; exit 2; }
    jdk=$(dirname "$(dirname "$(readlink -f "$javac")")")
fi
java=$jdk/bin/java

bin=$repo/build-startup
echo "== building (preset bench, with the runtime library, in $bin)" >&2
cmake --preset bench -B "$bin" -DCORVANE_JAVA=ON > /dev/null
cmake --build "$bin" -j "$(nproc)" --target applauncher zarn returnzarn zarn_floor example_hello example_startup \
    > /dev/null
hello_jar=$bin/examples/hello.jar
startup_jar=$bin/examples/startup.jar

work=$bin/startup
# Runtimes are linked afresh into a cache of the run's own, not into the user's.
export XDG_CACHE_HOME=$work/cache
rm -rf "$work"
mkdir -p "$work/bundles" "$work/moved" "$work/null" "$work/script/bin" "$work/script/lib" "$work/times"

bundle() {
    python3 tools/corvane-bundle --jdk "$jdk" --launcher "$bin/bin/applauncher" --libzarn "$bin/lib/libzarn.dylib" \
        --output "$work/bundles" "$@" > /dev/null
}
echo "== assembling the bundles in $work" >&2
bundle --name Hello --jar "$hello_jar" --main-class corvane.examples.hello.Hello "${bundle_options[@]}"
# The plain bundle keeps the runtime as jlink made it; --app-cds changes the copy in Startup.app.
bundle --name StartupPlain --jar "$startup_jar" --main-class corvane.examples.startup.Startup
bundle --name Startup --jar "$startup_jar" --main-class corvane.examples.startup.Startup --app-cds \
    --runtime "$work/bundles/StartupPlain.app/Contents/runtime"
cp -a "$work/bundles/Startup.app" "$work/moved/Startup.app"

# (a): the Hello bundle's launcher and configuration over a runtime holding only the library that
# returns at once.
null=$work/null/Null.app/Contents
mkdir -p "$null/MacOS" "$null/app" "$null/runtime/Contents/Home/lib"
cp "$work/bundles/Hello.app/Contents/MacOS/Hello" "$null/MacOS/Null"
cp "$work/bundles/Hello.app/Contents/app/Hello.cfg" "$null/app/Null.cfg"
cp "$work/bundles/Hello.app/Contents/app/hello.jar" "$null/app/"
cp "$bin/bench/returnzarn/libzarn.dylib" "$null/runtime/Contents/Home/lib/libzarn.dylib"

cp bench/startup/start-script.sh "$work/script/bin/hello"
cp "$hello_jar" "$work/script/lib/"
export JAVA_HOME=$jdk

labels=(a b c d e f g h i)
names=(launcher floor bundle java script cds-bundle cds-moved plain-bundle cds-java)
commands=(
    "$null/MacOS/Null"
    "$bin/bin/zarn_floor $null/runtime/Contents/Home/lib/libzarn.dylib"
    "$work/bundles/Hello.app/Contents/MacOS/Hello"
    "$java -cp $hello_jar corvane.examples.hello.Hello"
    "$work/script/bin/hello"
    "$work/bundles/Startup.app/Contents/MacOS/Startup"
    "$work/moved/Startup.app/Contents/MacOS/Startup"
    "$work/bundles/StartupPlain.app/Contents/MacOS/StartupPlain"
    "$java -cp $startup_jar corvane.examples.startup.Startup"
)
for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086  # the commands are split on blanks, as hyperfine -N splits them
    out=$(${commands[$i]} 2>&1) || { echo "startup.sh: ${names[$i]} failed: $out" >&2; exit 1; }
    case ${names[$i]} in
        cds-* | plain-*) [ "$out" = "$(${commands[8]} 2>&1)" ] ||
            { echo "startup.sh: ${names[$i]} differs from java: $out" >&2; exit 1; } ;;
    esac
done

# Files just written sit in the page cache in large folios, which recent kernels map whole on a
# fault: a freshly linked libjvm.so alone then adds some 4 MB to the resident set of every process
# that maps it, until the cache is refilled by reading. So the files of every runtime and launcher
# measured here are written back and dropped from the cache (dirty pages cannot be dropped), and
# the warm-up runs read all of them back the same way.
echo "== dropping the measured files from the page cache" >&2
find "$jdk/" "$work" "$bin/bin/zarn_floor" "$bin/bench/returnzarn" -type f -print0 | python3 -c '
import os, sys
for path in sys.stdin.buffer.read().split(b"\0"):
    if path:
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)'

measure() {  # measure <json> <warm-up runs> <runs> <index>...
    local json=$1 warmup=$2 runs=$3
    shift 3
    local args=()
    for i in "$@"; do
        args+=(-n "${labels[$i]} ${names[$i]}" "${commands[$i]}")
    done
    # hyperfine's notes on outliers go to the log; a failing command still stops the script.
    "${realtime[@]}" hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$json" "${args[@]}" \
        > /dev/null 2>> "$work/times/hyperfine.log"
}
# hyperfine runs each command's runs in one block. Short blocks in many rounds come close to running
# the commands in turn: a phase of load elsewhere falls on all of them. It matters most for (a) and
# (b): on the virtual machines we measured on, a program started many times in a row gets faster
# than when it alternates with another, the floor more so than the launcher (in blocks of 30 runs
# the launcher's ratio to the floor came out 0.1 to 0.25 higher than in turns). Caches were filled
# once here.
echo "== warming up" >&2
measure "$work/times/warm-up.discard" 0 3 "${!commands[@]}"
for round in $(seq "$rounds"); do
    echo "== round $round of $rounds: times" >&2
    for part in $(seq $(((fast_runs + 2) / 3))); do
        measure "$work/times/fast-$round-$part.json" 1 3 0 1
    done
    measure "$work/times/hello-$round.json" 0 "$java_runs" 2 3 4
    measure "$work/times/cds-$round.json" 0 "$java_runs" 5 6 7 8
done

echo "== peak memory: $memory_runs runs of each command" >&2
for run in $(seq "$memory_runs"); do
    for i in "${!commands[@]}"; do
        # shellcheck disable=SC2086
        "${realtime[@]}" /usr/bin/time -v -o "$work/times/memory-${labels[$i]}-$run.txt" ${commands[$i]} \
            > /dev/null 2>&1
    done
done

{
    echo "Start-up, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "JDK: $jdk ($("$java" -version 2>&1 | head -n 1)); bundle options: ${bundle_options[*]:-none}; $rounds rounds of $fast_runs (a, b) and" \
        "$java_runs runs (the others) each; memory: $memory_runs runs${realtime:+; real-time scheduling}"
    echo
    python3 - "$work/times" "${labels[*]}" "${names[*]}" << 'EOF'
import glob, json, os, re, statistics, sys

times_dir, labels, names = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
runs = {}
for path in sorted(glob.glob(os.path.join(times_dir, "*.json"))):
    with open(path) as f:
        for result in json.load(f)["results"]:
            runs.setdefault(result["command"].split()[0], []).extend(result["times"])
memory = {}
for path in glob.glob(os.path.join(times_dir, "memory-*.txt")):
    label = os.path.basename(path).split("-")[1]
    with open(path) as f:
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    memory.setdefault(label, []).append(int(found.group(1)))

ms = {l: statistics.median(runs[l]) * 1000 for l in labels}
kb = {l: statistics.median(memory[l]) for l in labels}
print("| | command | runs | median ms | mean ± sd ms | min ms | peak RSS MiB (median) |")
print("|---|---|---:|---:|---:|---:|---:|")
for l, n in zip(labels, names):
    t = [x * 1000 for x in runs[l]]
    print("| %s | %s | %d | %.2f | %.2f ± %.2f | %.2f | %.1f |" % (
        l, n, len(t), ms[l], statistics.mean(t), statistics.stdev(t), min(t), kb[l] / 1024))
print()

def check(text, value, limit, lower=True):
    ok = value <= limit if lower else value >= limit
    print("| %s | %.3f | %s %s | %s |" % (text, value, "≤" if lower else "≥", limit, "met" if ok else "MISSED"))

print("| target | value | limit | |")
print("|---|---:|---:|---|")
check("time a / b (launcher over the floor)", ms["a"] / ms["b"], 1.25)
check("time c / d (bundle over java)", ms["c"] / ms["d"], 1.0)
check("peak RSS c / d", kb["c"] / kb["d"], 1.0)
check("time f / i (bundle with archive over java)", ms["f"] / ms["i"], 0.75)
print("| time e / d (script over java) | %.3f | | |" % (ms["e"] / ms["d"]))
print("| time g / i (moved bundle with archive over java) | %.3f | | |" % (ms["g"] / ms["i"]))
print("| time h / i (bundle without archive over java) | %.3f | | |" % (ms["h"] / ms["i"]))
EOF
} | tee "$work/results.md"
