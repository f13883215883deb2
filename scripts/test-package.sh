#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian package with lintian, installs it from a build folder into
# a fresh root (dpkg -x) and runs the installed program there as an ordinary
# user: without a display it must say so and exit 1; from its menu entry's
# command, with a program folder it cannot write, it must start, find
# beep.wav, beep, and write its log into the user's data folder.
# Needs the X display of scripts/start-display.sh; starts its own PulseAudio.
#   scripts/test-package.sh build/package
set -euo pipefail
build=${1:?usage: $0 BUILD_FOLDER}
deb=$(ls "$build"/beeptest_*_amd64.deb)
user=beeptest-ci
fail() {
    echo "test-package: FAIL: $*" >&2
    exit 1
}

id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin "$user"
work=$(mktemp -d /tmp/beeptest-package.XXXXXX)
chmod 755 "$work"
root=$work/root
dpkg -x "$deb" "$root"
chmod -R a-w "$root/usr/lib/beeptest"
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chown "$user:" "$home" "$runtime"
chmod 700 "$runtime"
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== package: lintian"
# An error fails; every warning left is explained in docs/PACKAGING.md.
lintian --fail-on error --info --display-info --pedantic "$deb" || fail "lintian found errors"

echo "== package: metadata and manual pages"
app_ids=(org.beeptest.BeepTest)
pages=(beeptest beeptest-report)
# The results program, when this build made it, comes with its entry, its
# metadata, its icons and its manual page.
if [[ -x $build/bin/beeptest-results ]]; then
    [[ -x $root/usr/bin/beeptest-results ]] || fail "beeptest-results was built but not installed"
    app_ids+=(org.beeptest.BeepTestResults)
    pages+=(beeptest-results)
else
    echo "no beeptest-results in $build/bin: the results program's files are not checked"
fi
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
for app_id in "${app_ids[@]}"; do
    entry=$root/usr/share/applications/$app_id.desktop
    [[ -s $entry ]] || fail "no menu entry $app_id.desktop"
    [[ -s $root/usr/share/metainfo/$app_id.metainfo.xml ]] || fail "no metadata for $app_id"
    command=$(sed -n 's/^Exec=//p' "$entry")
    [[ -x $root/usr/bin/$command ]] || fail "$app_id.desktop starts $command, not in /usr/bin"
    for size in 48 128 256; do
        [[ -s $root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png ]] ||
            fail "no $size px icon for $app_id"
    done
    [[ -s $root/usr/share/icons/hicolor/scalable/apps/$app_id.svg ]] || fail "no SVG icon for $app_id"
done
# As lintian reads them, but any complaint of groff's fails here.
for page in "${pages[@]}"; do
    file=$root/usr/share/man/man1/$page.1.gz
    [[ -s $file ]] || fail "no manual page $page(1)"
    complaints=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
    [[ -z $complaints ]] || fail "$page(1): $complaints"
done

# setpriv and env each run the command in their own place, so a process started
# in the background as "${as_user[@]}" ... & has the id kept in $!.
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --reset-env
    env HOME="$home" XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$home/.local/share"
    PULSE_SERVER="unix:$runtime/native" DISPLAY="$DISPLAY" PATH="$root/usr/bin:$PATH")

echo "== package: the installed program as $user, without a display"
said=$(setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
    env HOME="$home" PATH="$root/usr/bin:$PATH" beeptest 2>&1) && status=0 || status=$?
expected="Beep Test needs a graphical display: none was found (DISPLAY and WAYLAND_DISPLAY are unset)"
[[ $status == 1 && $said == "$expected" ]] ||
    fail "without a display: status $status (not 1), and it said: $said"

echo "== package: the installed program as $user"
"${as_user[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --load="module-null-sink sink_name=package_null" \
    --load="module-native-protocol-unix socket=$runtime/native" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    "${as_user[@]}" pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
"${as_user[@]}" pactl set-default-sink package_null
"${as_user[@]}" parec -d package_null.monitor --raw --format=s16le --rate=44100 --channels=1 \
    >"$work/sound.raw" 2>/dev/null &
pids+=($!)

# The command of the menu entry, found on the PATH as the menu would.
command=$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/org.beeptest.BeepTest.desktop)
"${as_user[@]}" sh -c "cd / && exec $command" 2>"$work/stderr.txt" &
program=$!
pids+=($program)

window=""
for _ in $(seq 200); do
    window=$(xdotool search --name '^Form1$' 2>/dev/null | head -1) && [[ -n $window ]] && break
    sleep 0.05
done
[[ -n $window ]] || fail "the window never showed: $(cat "$work/stderr.txt")"
# Docks on X11 find the menu entry by the window's class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root"/usr/share/applications/org.beeptest.BeepTest.desktop)
xprop -id "$window" WM_CLASS | grep -qF "\"$wm_class\"" ||
    fail "the window's class is not the entry's StartupWMClass ($wm_class)"
sleep 1.5 # the start-up runs at the first activation
x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
# StartGymTest at (176, 32), 97 x 41 in the client area: start, and stop after a beep.
xdotool mousemove $((x + 224)) $((y + 52)) click 1
sleep 2
xdotool mousemove $((x + 224)) $((y + 52)) click 1
sleep 0.5
wmctrl -i -c "$window"
for _ in $(seq 200); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$program" 2>/dev/null && fail "the program did not end on the close request"
wait "$program" || fail "the program ended with status $?: $(cat "$work/stderr.txt")"

loudest=$(od -An -td2 -v "$work/sound.raw" |
    awk '{ for (i = 1; i <= NF; ++i) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { print m + 0 }')
echo "loudest sample: $loudest"
((loudest > 1000)) || fail "no beep was heard: $(cat "$work/stderr.txt")"
grep -q "beep.wav" "$work/stderr.txt" && fail "beep.wav trouble: $(cat "$work/stderr.txt")"

log="$home/.local/share/Beep Test/test.txt"
[[ -f $log ]] || fail "no log in the data folder ($log)"
grep -q "TEK I/O" "$log" || fail "the log has no start-up"
grep -q "^Stage 1 " "$log" || fail "the log has no stage line"
[[ ! -e $root/usr/lib/beeptest/test.txt ]] || fail "a log in the program folder"
echo "== package: passed"
