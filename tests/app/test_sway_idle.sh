#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# On a real Wayland compositor (sway, headless) and with no D-Bus at all, so
# that only the window's own idle inhibitor can hold: swayidle's 5 s timeout
# never fires during a 20 s test, and fires once the test has stopped. sway
# refuses to run as root, so it runs as a user made for this run.
# Usage: test_sway_idle.sh WINDOW_DRIVER
set -euo pipefail
driver=$1

skip() {
    echo "SKIP: $*"
    exit 77
}
for tool in sway swayidle useradd userdel runuser; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[[ $(id -u) -eq 0 ]] || skip "sway's throwaway user can only be made as root"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null ||
    skip "Qt's Wayland plugin (qt6-wayland) is not installed"

work=$(mktemp -d /tmp/beeptest-sway.XXXXXX)
chmod 755 "$work"
user="btsway$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    userdel "$user" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
install -d -m 700 -o "$user" "$work/sway-runtime"
install -d -m 700 "$work/runtime"
echo 'output * bg #000000 solid_color' >"$work/config"
chmod 644 "$work/config"

runuser -u "$user" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/sway-runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    sway -c "$work/config" >"$work/sway.log" 2>&1 &
pids+=("$!")
socket=""
for _ in $(seq 100); do
    socket=$(compgen -G "$work/sway-runtime/wayland-[0-9]" || true)
    [[ -n $socket ]] && break
    sleep 0.1
done
[[ -n $socket ]] || { cat "$work/sway.log"; echo "FAIL: sway did not start"; exit 1; }

export WAYLAND_DISPLAY=$socket XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=wayland
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/beeptest/bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/beeptest/bus
unset DISPLAY

coproc window { exec "$driver" 2>"$work/driver.log"; }
pids+=("$window_PID")
expect() {
    local line
    if ! read -r -t 30 line <&"${window[0]}" || [[ $line != "$1" ]]; then
        cat "$work/driver.log"
        echo "FAIL: the window said '${line:-nothing}', not '$1'"
        exit 1
    fi
}
send() { echo "$1" >&"${window[1]}"; }

expect ready
send start
expect ok
swayidle -w timeout 5 "touch $work/idle" >"$work/swayidle.log" 2>&1 &
pids+=("$!")
sleep 20
if [[ -e $work/idle ]]; then
    echo "FAIL: the compositor went idle during the test"
    exit 1
fi
send boxes
expect end # nothing to tell: the screen was kept on
send stop
expect ok
for _ in $(seq 100); do
    [[ -e $work/idle ]] && break
    sleep 0.1
done
if [[ ! -e $work/idle ]]; then
    cat "$work/swayidle.log"
    echo "FAIL: the compositor never went idle after the test stopped"
    exit 1
fi
echo "PASS: no idle during a 20 s test, idle after its stop"
