#!/usr/bin/env bash
# Installs what building and testing Corvane need, when it is missing: Debian packages on Linux,
# Homebrew formulae and Python's mypy, pytest and Pillow on macOS.
set -euo pipefail

if [ "$(uname -s)" = Darwin ]; then
    # The compiler comes with Xcode's command line tools and the JDK from JAVA_HOME or
    # /usr/libexec/java_home (no formula provides either here). Nothing that only the Linux runs
    # use: no valgrind, Xvfb, X libraries, clang for libFuzzer or Debian tools.
    formulae=(cmake pkg-config googletest google-benchmark hyperfine)
    if ! command -v brew >/dev/null; then
        echo "error: Homebrew (brew) is needed to install: ${formulae[*]}" >&2
        exit 1
    fi
    missing=()
    for f in "${formulae[@]}"; do
        if ! brew list --formula "$f" >/dev/null 2>&1; then
            missing+=("$f")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        brew install --quiet "${missing[@]}"
    fi
    # For the python3 on PATH, which tools/test.sh runs them with. Pillow: the assembler makes
    # a PNG given to --icon into a .icns with it, and its tests read the icons back.
    if ! python3 -c "import mypy, pytest, PIL" 2>/dev/null; then
        echo "Installing: mypy pytest Pillow (for $(command -v python3))"
        python3 -m pip install --quiet mypy pytest Pillow
    fi
    exit 0
fi

# python3-pil: the assembler makes a PNG given to --icon into a .icns with it, and its tests read
# the icons back.
# Maven and the Debian-packaged plugins and libraries that build the Maven plugin and the Maven
# example without the network (maven/settings.xml points Maven at /usr/share/maven-repo); man-db
# and groff-base render the manual page in the install test.
# python3-asn1crypto: an independent DER reader, which the signer's tests read its DER
# entitlements back with.
# lld: its ld64.lld links the Mach-O files that the tests of the assembler's own signer sign and
# read back (with clang's -target ...-apple-macos), and signs arm64 output itself, which those
# tests compare page hashes with.
# xvfb and the X client libraries: the splash screen tests draw on an X server of their own, through
# the runtime's splash screen library and AWT (a headless JDK package does not pull these in).
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          openjdk-17-jdk-headless clang libclang-rt-14-dev lld valgrind python3 python3-mypy
          python3-pytest python3-pil python3-asn1crypto hyperfine time dpkg-dev file man-db groff-base
          maven libmaven-plugin-tools-java libmaven-compiler-plugin-java libmaven-jar-plugin-java
          libmaven-resources-plugin-java libmaven-install-plugin-java libsurefire-java
          libcommons-lang3-java junit4
          xvfb libx11-6 libxext6 libxi6 libxrender1 libxtst6 libgif7 libjpeg62-turbo libpng16-16)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: these packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
