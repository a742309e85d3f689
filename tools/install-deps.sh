#!/usr/bin/env bash
# Installs the Debian packages that building and testing Corvane need, when they are missing.
set -euo pipefail

# xvfb and the X client libraries: the splash screen tests draw on an X server of their own, through
# the runtime's splash screen library and AWT (a headless JDK package does not pull these in).
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          openjdk-17-jdk-headless clang libclang-rt-14-dev valgrind python3 python3-mypy
          python3-pytest hyperfine time dpkg-dev file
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
