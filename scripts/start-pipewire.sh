#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced: starts a private PipeWire (with WirePlumber and its PulseAudio server,
# pipewire-pulse) whose default output is a null sink, as on a desktop of today,
# and exports PIPEWIRE_RUNTIME_DIR and PULSE_SERVER so that every client started
# from here uses it. WirePlumber needs a session bus, so one of its own is started
# for the three daemons only. Everything ends with the shell that sourced this:
# the ids are kept in BEEPTEST_CLEANUP_PIDS, which an EXIT trap kills.
beeptest_pw_dir=$(mktemp -d /tmp/beeptest-pipewire.XXXXXX)
mkdir -p "$beeptest_pw_dir/runtime" "$beeptest_pw_dir/home" "$beeptest_pw_dir/state" \
    "$beeptest_pw_dir/config/pipewire/pipewire.conf.d"
chmod 700 "$beeptest_pw_dir/runtime"
# The graph's rate: BEEPTEST_PIPEWIRE_RATE, else 44.1 kHz like beep.wav and the
# PulseAudio null sink of start-sound-server.sh, so the end-to-end test times the
# same program on both servers (a desktop's PipeWire runs at 48 kHz by default).
cat >"$beeptest_pw_dir/config/pipewire/pipewire.conf.d/beeptest-null-sink.conf" <<EOF
context.properties = {
    default.clock.rate = ${BEEPTEST_PIPEWIRE_RATE:-44100}
}
context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = beeptest_null
            node.description = "Beep Test null output"
            media.class = Audio/Sink
            audio.position = [ FL FR ]
            monitor.channel-volumes = true
        }
    }
]
EOF

beeptest_pw_env=(
    XDG_RUNTIME_DIR="$beeptest_pw_dir/runtime"
    HOME="$beeptest_pw_dir/home"
    XDG_CONFIG_HOME="$beeptest_pw_dir/config"
    XDG_STATE_HOME="$beeptest_pw_dir/state"
    PIPEWIRE_RUNTIME_DIR="$beeptest_pw_dir/runtime"
)
beeptest_pw_bus=$(env "${beeptest_pw_env[@]}" dbus-daemon --session --fork --nopidfile \
    --print-address=1 --print-pid=1 | tr '\n' ' ')
read -r beeptest_pw_bus_address beeptest_pw_bus_pid <<<"$beeptest_pw_bus"
BEEPTEST_CLEANUP_PIDS+=("$beeptest_pw_bus_pid")
beeptest_pw_env+=(DBUS_SESSION_BUS_ADDRESS="$beeptest_pw_bus_address")
trap 'kill "${BEEPTEST_CLEANUP_PIDS[@]}" 2>/dev/null || true' EXIT

for beeptest_pw_daemon in pipewire wireplumber pipewire-pulse; do
    env "${beeptest_pw_env[@]}" "$beeptest_pw_daemon" \
        >"$beeptest_pw_dir/$beeptest_pw_daemon.log" 2>&1 &
    BEEPTEST_CLEANUP_PIDS+=("$!")
    # WirePlumber and pipewire-pulse connect to the daemon's socket.
    for _ in $(seq 100); do
        [[ -S $beeptest_pw_dir/runtime/pipewire-0 ]] && break
        sleep 0.05
    done
done
export PIPEWIRE_RUNTIME_DIR="$beeptest_pw_dir/runtime"
export PULSE_SERVER="unix:$beeptest_pw_dir/runtime/pulse/native"

# The null sink can be made the default once WirePlumber has set up the session.
beeptest_pw_ready=false
for _ in $(seq 200); do
    if pactl set-default-sink beeptest_null 2>/dev/null; then
        beeptest_pw_ready=true
        break
    fi
    sleep 0.05
done
if [[ $beeptest_pw_ready != true ]]; then
    echo "start-pipewire.sh: PipeWire did not start (see $beeptest_pw_dir/*.log)" >&2
fi
