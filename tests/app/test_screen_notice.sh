#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window on an X server, with no D-Bus at all. Without the server's screen
# saver extension nothing keeps the screen on, and the first test's start says
# so in the error box, once: a later start, after the box was closed, says
# nothing again. With the extension the screen is held and nothing is said.
# Usage: test_screen_notice.sh WINDOW_DRIVER
set -euo pipefail
driver=$1
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }

work=$(mktemp -d /tmp/beeptest-notice.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/beeptest/bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/beeptest/bus
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
notice="Nothing keeps the screen on during the test"

fail() {
    echo "FAIL ($row): $*"
    exit 1
}

# row: name, Xvfb's extension option, whether the start tells
run_row() {
    row=$1
    local extension=$2 tells=$3
    rm -f "$work/display"
    # shellcheck disable=SC2086 # the option is one word or none
    Xvfb -displayfd 3 -nolisten tcp $extension -screen 0 1280x1024x24 \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    local display=""
    for _ in $(seq 100); do
        display=$(cat "$work/display" 2>/dev/null || true)
        [[ -n $display ]] && break
        sleep 0.1
    done
    [[ -n $display ]] || fail "Xvfb did not start"
    coproc window { DISPLAY=":$display" exec "$driver" 2>"$work/driver.log"; }
    pids+=("$window_PID")

    expect() {
        local line
        read -r -t 30 line <&"${window[0]}" || { cat "$work/driver.log"; fail "the window said nothing"; }
        [[ $line == "$1" ]] || fail "the window said '$line', not '$1'"
    }
    # The open boxes' texts, one line, | between them.
    boxes() {
        echo boxes >&"${window[1]}"
        local line texts=""
        while read -r -t 30 line <&"${window[0]}" && [[ $line != end ]]; do
            texts+="$line|"
        done
        echo "$texts"
    }
    expect ready
    for start in first second; do
        echo start >&"${window[1]}"
        expect ok
        sleep 0.5 # every answer of the bus has come
        local shown
        shown=$(boxes)
        if [[ $tells == yes && $start == first ]]; then
            [[ $shown == "$notice"*"|" && $shown != *"|"*"|" ]] ||
                fail "the $start start showed '$shown', not the one notice"
        else
            [[ -z $shown ]] || fail "the $start start showed '$shown'"
        fi
        echo close >&"${window[1]}"
        expect ok
        echo stop >&"${window[1]}"
        expect ok
    done
    echo "PASS ($row)"
    kill "$window_PID" "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    pids=()
}

run_row "no screen saver extension" "-extension MIT-SCREEN-SAVER" yes
run_row "the X screen saver held" "" no
