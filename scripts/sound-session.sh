#!/usr/bin/env bash
# Runs COMMAND... beside a headless sound server of its own, as a desktop has it: a private D-Bus
# session bus and runtime folder, PipeWire with its session manager (WirePlumber) and its
# PulseAudio server, and a null sink "quill_sink" as the default output, whose monitor
# "quill_sink.monitor" records what reaches it. Everything is stopped and removed afterwards.
#
#   scripts/sound-session.sh [--no-session-manager] COMMAND...
#
# --no-session-manager leaves WirePlumber out: the PulseAudio server then answers but never
# readies a stream. Exit status: COMMAND's; 77 when a program this needs is not installed (the
# line says which), 1 when the server did not come up.
set -euo pipefail

manager=1
if [ "${1:-}" = "--no-session-manager" ]; then
  manager=0
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/sound-session.sh [--no-session-manager] COMMAND..." >&2
  exit 2
fi
for program in dbus-daemon pipewire pipewire-pulse wireplumber pactl; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "sound-session: $program is not installed (scripts/setup.sh installs it)" >&2
    exit 77
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/quill-sound.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 700 "$root/run" "$root/config" "$root/state" "$root/data"
export XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state
export XDG_DATA_HOME=$root/data
unset PULSE_SERVER PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
# No real-time kit on the private bus: the servers run at normal priority, and say so quietly.
export PIPEWIRE_LOG_SYSTEMD=false PIPEWIRE_DEBUG=1 WIREPLUMBER_DEBUG=1

# Waits up to 10 s for a condition.
await() {
  local i
  for i in $(seq 100); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  echo "sound-session: $2 did not come up; its log:" >&2
  cat "$root/$2.log" >&2 || true
  return 1
}

dbus-daemon --session --nofork --nopidfile --address="unix:path=$root/run/bus" \
  >"$root/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$root/run/bus
await '[ -S "$root/run/bus" ]' dbus
pipewire >"$root/pipewire.log" 2>&1 &
pids+=($!)
await '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' pipewire
if [ "$manager" = 1 ]; then
  wireplumber >"$root/wireplumber.log" 2>&1 &
  pids+=($!)
fi
pipewire-pulse >"$root/pipewire-pulse.log" 2>&1 &
pids+=($!)
await '[ -S "$XDG_RUNTIME_DIR/pulse/native" ] && pactl info >/dev/null 2>&1' pipewire-pulse
pactl load-module module-null-sink sink_name=quill_sink \
  sink_properties=device.description=quill_sink >/dev/null
if [ "$manager" = 1 ]; then
  pactl set-default-sink quill_sink
  await '[ "$(pactl get-default-sink 2>/dev/null)" = quill_sink ]' wireplumber
fi

set +e
"$@"
status=$?
set -e
exit "$status"
