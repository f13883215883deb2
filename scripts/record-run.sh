#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program under a virtual display with a private sound server,
# starts a test with a click, stops it after SECONDS (or lets a whole test run
# to its end with 1205), closes the window, and keeps what it left behind:
#   OUTDIR/test.txt     the log beside the program
#   OUTDIR/recording.wav the null sink's monitor, 16-bit mono at RATE Hz
# This is how the report's real fixtures were made:
#   scripts/record-run.sh build/test/bin 19.5 8000 /tmp/short-run
set -euo pipefail
bin=$(realpath "$1")
seconds=$2
rate=$3
out=$(realpath -m "$4")
cd "$(dirname "$0")/.."

# shellcheck source=scripts/start-display.sh
source scripts/start-display.sh
# shellcheck source=scripts/start-sound-server.sh
source scripts/start-sound-server.sh

mkdir -p "$out/program"
cp "$bin/beeptest" "$bin/beep.wav" "$out/program/"
sink=record_run_$$
module=$(pactl load-module module-null-sink "sink_name=$sink" "rate=$rate" norewinds=1)
parec "--device=$sink.monitor" "--rate=$rate" --channels=1 --format=s16le --file-format=wav \
    "$out/recording.wav" &
recorder=$!
sleep 0.5

(cd /tmp && PULSE_SINK=$sink QT_QPA_PLATFORM=xcb "$out/program/beeptest") &
program=$!
window=""
for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && grep -q "TEK I/O" "$out/program/test.txt" 2>/dev/null && break
    sleep 0.1
done
x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
# StartGymTest's middle in the client area.
xdotool mousemove $((x + 224)) $((y + 52)) click 1
sleep "$seconds"
if ((${seconds%.*} < 1200)); then
    xdotool mousemove $((x + 224)) $((y + 52)) click 1
fi
sleep 0.5
wmctrl -i -c "$window"
wait "$program" || true
sleep 0.3
kill "$recorder"
wait "$recorder" || true
pactl unload-module "$module"
cp "$out/program/test.txt" "$out/test.txt"
echo "kept $out/test.txt and $out/recording.wav"
