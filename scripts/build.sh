#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds into a build folder.
#   scripts/build.sh release   -> build/release, optimised, for running and benchmarks
#   scripts/build.sh test      -> build/test, debug with -Werror, ASan and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
case "$kind" in
release) flags=(-DCMAKE_BUILD_TYPE=Release -DBEEPTEST_TESTS=OFF) ;;
test) flags=(-DCMAKE_BUILD_TYPE=Debug -DBEEPTEST_WERROR=ON -DBEEPTEST_SANITIZE=ON) ;;
*)
    echo "usage: $0 [release|test]" >&2
    exit 2
    ;;
esac

cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
