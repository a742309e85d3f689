#!/usr/bin/env bash
# Time to sign a bundle of about 90 MB ad hoc with the assembler's own signer (no Apple tools),
# and to verify it. Makes the bundle in build-signing/ from Mach-O files linked with clang and
# ld64.lld, then measures with hyperfine, each run on a fresh unsigned copy. Prints a Markdown
# table (also written to build-signing/results.md). See bench/README.md.
#
#   bench/signing.sh [--runs N] [--jobs N]
#
#   --runs N   hyperfine runs of each command (10)
#   --jobs N   threads that hash pages and files (default: one per CPU)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
runs=10 jobs=
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "signing.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
command -v hyperfine > /dev/null || { echo "signing.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
linker=$(command -v ld64.lld || compgen -c ld64.lld- | sort | head -n 1 || true)
if ! command -v clang > /dev/null || [ -z "$linker" ]; then
    echo "signing.sh: clang and ld64.lld are needed (apt-get install clang lld)" >&2
    exit 2
fi

work=$repo/build-signing
rm -rf "$work"
mkdir -p "$work/obj"
results=$work/results.md
: > "$results"
say() { echo "$*" | tee -a "$results"; }

# Libraries with 12 MiB of constant data each, one per architecture and a universal one of
# both, the sizes of a JVM library; a launcher; a 32 MiB runtime image file and 800 small
# resources; a jar with a library inside.
cat > "$work/obj/lib.c" <<'C'
const char table[12 << 20] = { 1, [(12 << 20) - 1] = 2 };
int helper(int x) { return table[x] + x; }
C
cat > "$work/obj/main.c" <<'C'
int main(void) { return 0; }
C
for arch in arm64 x86_64; do
    clang -target $arch-apple-macos11 -c "$work/obj/lib.c" -o "$work/obj/lib-$arch.o"
    "$linker" -arch $arch -platform_version macos 11.0 11.0 -dylib -undefined dynamic_lookup \
        -o "$work/obj/lib-$arch.dylib" "$work/obj/lib-$arch.o"
done
clang -target arm64-apple-macos11 -c "$work/obj/main.c" -o "$work/obj/main.o"
"$linker" -arch arm64 -platform_version macos 11.0 11.0 -execute -undefined dynamic_lookup \
    -o "$work/obj/main" "$work/obj/main.o"

unsigned=$work/unsigned/Demo.app
contents=$unsigned/Contents
mkdir -p "$contents/MacOS" "$contents/Resources" "$contents/app" \
    "$contents/runtime/Contents/Home/lib/server"
cp "$work/obj/main" "$contents/MacOS/Demo"
cat > "$contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Demo</string>
<key>CFBundleIdentifier</key><string>com.example.demo</string>
</dict></plist>
PLIST
PYTHONPATH=$repo/tools /usr/bin/python3 - "$work/obj" "$contents" <<'PY'
import os, random, sys, zipfile
from corvane_bundle.macos.macho import build_universal, parse
obj, contents = sys.argv[1:]
arm = parse(open(f"{obj}/lib-arm64.dylib", "rb").read()).slices[0]
intel = parse(open(f"{obj}/lib-x86_64.dylib", "rb").read()).slices[0]
lib = f"{contents}/runtime/Contents/Home/lib"
open(f"{lib}/server/libjvm.dylib", "wb").write(build_universal([intel, arm]))
open(f"{lib}/libawt.dylib", "wb").write(intel.data)
open(f"{contents}/MacOS/libzarn.dylib", "wb").write(arm.data)
rng = random.Random(1)
open(f"{lib}/modules", "wb").write(rng.randbytes(32 << 20))
for i in range(800):
    open(f"{contents}/Resources/r{i:03}.txt", "wb").write(rng.randbytes(10 << 10))
with zipfile.ZipFile(f"{contents}/app/native.jar", "w") as z:
    z.writestr("demo/Main.class", rng.randbytes(4000))
    z.writestr("natives/libdemo.dylib", arm.data, zipfile.ZIP_DEFLATED)
PY
size=$(du -sm "$unsigned" | cut -f1)

sign="import sys; sys.path.insert(0, '$repo/tools')
from corvane_bundle.macos.bundlesign import BundleSigning, sign_bundle
sign_bundle('$work/run/Demo.app', '$work/run/Demo.app/Contents/MacOS/Demo',
            BundleSigning(None, None), lambda line: None, ${jobs:-None})"
verify="import sys; sys.path.insert(0, '$repo/tools')
from corvane_bundle.macos.verify import verify_bundle
assert verify_bundle('$work/run/Demo.app', ${jobs:-None}) == []"
prepare="rm -rf '$work/run' && cp -a '$work/unsigned' '$work/run'"

say "Signing, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
say "Bundle: $size MB ($(find "$unsigned" -type f | wc -l) files); threads: ${jobs:-one per CPU}"
hyperfine --runs "$runs" --prepare "$prepare" --export-markdown "$work/sign.md" \
    -n "sign ad hoc" "/usr/bin/python3 -c \"$sign\"" > /dev/null
eval "$prepare"
/usr/bin/python3 -c "$sign"
hyperfine --runs "$runs" --export-markdown "$work/verify.md" \
    -n "verify" "/usr/bin/python3 -c \"$verify\"" > /dev/null
say ""
cat "$work/sign.md" | tee -a "$results"
tail -n 1 "$work/verify.md" | tee -a "$results"
