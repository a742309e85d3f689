#!/usr/bin/env bash
# Assembly time with and without the cache of linked runtimes, and the size of every part of a
# Hello World bundle for each size choice. Builds the launcher and the Hello example (preset
# default, build/), works in build-assembly/ with a cache of its own there, and prints Markdown
# tables (also written to build-assembly/results.md). See bench/README.md.
#
#   bench/assembly.sh [--jdk DIR] [--runs N] [--parallel N]
#
#   --jdk DIR     JDK of the bundles (default: /usr/lib/jvm/temurin-25-jdk-amd64)
#   --runs N      hyperfine runs of the first and the second assembly (first 3, second 10)
#   --parallel N  bundles assembled at once and one after the other, from an empty cache (10)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
jdk=/usr/lib/jvm/temurin-25-jdk-amd64 runs= parallel=10
while [ $# -gt 0 ]; do
    case $1 in
        --jdk) jdk=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --parallel) parallel=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "assembly.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
command -v hyperfine > /dev/null || { echo "assembly.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
cmake --preset default > /dev/null
cmake --build --preset default -j 4 --target applauncher zarn example_hello > /dev/null

work=$repo/build-assembly
rm -rf "$work"
mkdir -p "$work/out"
export XDG_CACHE_HOME=$work/cache
tool="/usr/bin/python3 $repo/tools/corvane-bundle --jdk $jdk --jar $repo/build/examples/hello.jar"
tool="$tool --main-class corvane.examples.hello.Hello --force"
results=$work/results.md
: > "$results"
say() { echo "$*" | tee -a "$results"; }

say "Assembly, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
say "JDK: $jdk ($("$jdk/bin/java" -version 2>&1 | head -n 1))"
say
hyperfine -N --style basic --export-markdown "$work/first.md" --runs "${runs:-3}" \
    --prepare "rm -rf $work/cache" -n "first (empty cache)" "$tool --name First --output $work/out" \
    -n "first, --no-cache" "$tool --name NoCache --no-cache --output $work/out" > /dev/null
hyperfine -N --style basic --export-markdown "$work/second.md" --runs "${runs:-10}" --warmup 1 \
    -n "second (cached runtime)" "$tool --name Second --output $work/out" \
    -n "second, --no-check" "$tool --name Second --no-check --output $work/out" > /dev/null
cat > "$work/many.sh" << SCRIPT
#!/usr/bin/env bash
# many.sh parallel|sequential: $parallel bundles from an empty cache
set -e
rm -rf "$work/cache" "$work/many"
if [ "\$1" = parallel ]; then
    for i in \$(seq $parallel); do $tool --name App\$i --output "$work/many" > /dev/null & done
    wait
else
    for i in \$(seq $parallel); do $tool --name App\$i --output "$work/many" > /dev/null; done
fi
SCRIPT
chmod +x "$work/many.sh"
hyperfine -N --style basic --export-markdown "$work/many.md" --runs 2 \
    -n "$parallel in parallel" "$work/many.sh parallel" \
    -n "$parallel one after the other" "$work/many.sh sequential" > /dev/null
{ cat "$work/first.md"; tail -n +3 "$work/second.md"; tail -n +3 "$work/many.md"; } | tee -a "$results"
say

# Sizes: one bundle per choice, each part in MiB (1,048,576 bytes).
mib() { du -sb "$@" 2> /dev/null | awk '{ s += $1 } END { printf "%.1f", s / 1048576 }'; }
variants=("default" "--include-locales=en" "--no-large-heap-archive" "--strip-native-symbols"
          "--include-locales=en --no-large-heap-archive --strip-native-symbols" "--no-compress-modules")
say "| bundle | total | lib/modules | libjvm.so | classes.jsa | classes_nocoops.jsa | other runtime | launcher, app, cfg |"
say "|---|---:|---:|---:|---:|---:|---:|---:|"
for v in "${variants[@]}"; do
    opts=${v#default}
    # shellcheck disable=SC2086
    $tool --name Size --quiet --output "$work/size" $opts > /dev/null
    b=$work/size/Size.app/Contents
    h=$b/runtime/Contents/Home
    total=$(mib "$b")
    rt=$(mib "$h")
    parts=("$h/lib/modules" "$h/lib/server/libjvm.so" "$h/lib/server/classes.jsa" "$h/lib/server/classes_nocoops.jsa")
    other=$(awk -v a="$rt" -v b="$(mib "${parts[@]}")" 'BEGIN { printf "%.1f", a - b }')
    say "| ${v} | $total | $(mib "${parts[0]}") | $(mib "${parts[1]}") | $(mib "${parts[2]}") | $(mib "${parts[3]}") | $other | $(mib "$b/MacOS" "$b/app" "$b/Info.plist" "$b/PkgInfo") |"
done
