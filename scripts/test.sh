#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with -Werror under ASan and UBSan, and runs
# the whole test suite: unit tests on the offscreen platform, audio tests against
# a real PulseAudio server with a null output, end-to-end tests under Xvfb; then
# the audio and end-to-end tests once more against PipeWire.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== format and licence lines"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
scripts/spdx-headers.sh

echo "== build"
scripts/build.sh test

# As a packager builds; the Debian package is checked with lintian, installed
# and run after the test suite.
echo "== release build and package"
scripts/build-package.sh build/package

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Each pass has a display and a sound server of its own, in a subshell, and they
# end with it: the end-to-end test wants an X screen saver that has not yet come
# on.
echo "== test (PulseAudio)"
(
    BEEPTEST_CLEANUP_PIDS=()
    # shellcheck source=scripts/start-display.sh
    source scripts/start-display.sh
    # shellcheck source=scripts/start-sound-server.sh
    source scripts/start-sound-server.sh
    cd build/test
    ctest --output-on-failure --timeout 600 -j 2 -E '^PacedDevice\.'
    # The paced device is a sound card made in software by a reader process:
    # without real-time priority a busy machine holds it up, and the server sees
    # the card stand still. Its underruns are left out by the tests and its lags
    # listed; alone, a test that fails gets one more run, and a fault of the
    # program fails both.
    ctest --output-on-failure --timeout 600 -R '^PacedDevice\.' --repeat until-pass:2
)

# The tests that play through a sound server, again on PipeWire with its
# PulseAudio emulation, as on a desktop of today. They record natively on the
# graph's clock there, so a cycle the recorder loses moves no onset; a stall of
# the whole machine can still cut into the beep then playing, so a test that
# fails gets one more run, and a fault of the program fails both.
echo "== test (PipeWire)"
(
    BEEPTEST_CLEANUP_PIDS=()
    # shellcheck source=scripts/start-display.sh
    source scripts/start-display.sh
    # shellcheck source=scripts/start-pipewire.sh
    source scripts/start-pipewire.sh
    cd build/test
    # The sinks of AMoveToADeviceThatHoldsMoreCostsOneInterval have no driver of
    # their own: the graph runs them on whichever driver is busy, so another
    # test's device (the paced one drifts and stalls) appearing or going away
    # would move their clock mid-test. That test runs alone.
    driverless='^SoundServer\.AMoveToADeviceThatHoldsMoreCostsOneInterval$'
    ctest --output-on-failure --timeout 600 -j 2 \
        -R '^(SoundServer|SoundServerWindow|EndToEnd|PipeWirePacedDevice)\.' -E "$driverless" \
        --repeat until-pass:2
    ctest --output-on-failure --timeout 600 -R "$driverless" --repeat until-pass:2
)

echo "== installed package"
(
    BEEPTEST_CLEANUP_PIDS=()
    # shellcheck source=scripts/start-display.sh
    source scripts/start-display.sh
    scripts/test-package.sh build/package
)
