#!/usr/bin/env bash
# Builds the release preset (the program and the files the package installs, nothing else) and the
# Debian package build/package/lumack_<version>_<arch>.deb. Its dependencies come from the shared
# libraries the program links (dpkg-shlibdeps). Installs what is missing first.
# Install it with: sudo apt install ./build/package/lumack_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lumack lumack_package_files
rm -rf build/package
(cd build/release && cpack -G DEB -B "$PWD/../package" >/dev/null)
rm -rf build/package/_CPack_Packages
ls build/package/lumack_*.deb
