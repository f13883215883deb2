#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds and starts Beep Test. On a machine without a
# display it starts a virtual one (Xvfb) first; without a sound server it starts
# one with a null output, so the program runs anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release

if [[ -z "${DISPLAY:-}" ]]; then
    # shellcheck source=scripts/start-display.sh
    source scripts/start-display.sh
fi
if ! pactl info >/dev/null 2>&1; then
    # shellcheck source=scripts/start-sound-server.sh
    source scripts/start-sound-server.sh
fi
build/release/bin/beeptest
