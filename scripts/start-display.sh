#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced: starts Xvfb on a free display with a small window manager and exports
# DISPLAY. The processes end with the shell that sourced this: their ids are kept
# in BEEPTEST_CLEANUP_PIDS, which an EXIT trap kills.
display_number=99
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do
    display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
BEEPTEST_CLEANUP_PIDS+=($!)
trap 'kill "${BEEPTEST_CLEANUP_PIDS[@]}" 2>/dev/null || true' EXIT
export DISPLAY=":$display_number"
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
done
openbox >/dev/null 2>&1 &
BEEPTEST_CLEANUP_PIDS+=($!)
