#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced: starts a private PulseAudio server whose default output is a null sink
# and exports PULSE_SERVER so that every client started from here uses it. The
# server ends with the shell that sourced this: its id is kept in
# BEEPTEST_CLEANUP_PIDS, which an EXIT trap kills. Running it as root makes
# PulseAudio warn; the warning is harmless.
beeptest_pulse_dir=$(mktemp -d /tmp/beeptest-pulse.XXXXXX)
mkdir -p "$beeptest_pulse_dir/runtime" "$beeptest_pulse_dir/home"
chmod 700 "$beeptest_pulse_dir/runtime"

# norewinds=1: without it the monitor recordings lose 5 to 20 ms, and whole beeps.
XDG_RUNTIME_DIR="$beeptest_pulse_dir/runtime" HOME="$beeptest_pulse_dir/home" \
    pulseaudio -n \
    --load="module-null-sink sink_name=beeptest_null norewinds=1" \
    --load="module-native-protocol-unix socket=$beeptest_pulse_dir/runtime/native" \
    --exit-idle-time=-1 \
    --log-target="file:$beeptest_pulse_dir/pulseaudio.log" \
    -D
export PULSE_SERVER="unix:$beeptest_pulse_dir/runtime/native"
# The program plays through PipeWire wherever a PipeWire daemon answers; here it
# finds none and uses this server.
export PIPEWIRE_RUNTIME_DIR="$beeptest_pulse_dir/runtime"

for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
if [[ -f $beeptest_pulse_dir/runtime/pulse/pid ]]; then
    BEEPTEST_CLEANUP_PIDS+=("$(cat "$beeptest_pulse_dir/runtime/pulse/pid")")
    trap 'kill "${BEEPTEST_CLEANUP_PIDS[@]}" 2>/dev/null || true' EXIT
fi
if ! pactl set-default-sink beeptest_null; then
    echo "start-sound-server.sh: PulseAudio did not start (see $beeptest_pulse_dir/pulseaudio.log)" >&2
fi
