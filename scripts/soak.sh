#!/usr/bin/env bash
# Soak run, not part of CI: scripts/soak.sh [MINUTES]   (default 10)
#
# Builds the soak program into ${QUILL_SOAK_BUILD:-build-soak}/ and runs it for MINUTES: a dense
# song loops through the internal synthesizer (QUILL_MIDI=virtual, QUILL_AUDIO=null) while a
# virtual keyboard plays a note every 50 ms, the notifier calls a handler that reads the input,
# and the main thread polls the play position. Each minute it prints resident memory (VmRSS),
# the host's live values and the CPU time used. Exits 0 when memory stayed flat after the first
# minute, playback went on and the input was read; 1 otherwise.
set -euo pipefail

minutes=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_SOAK_BUILD:-$root/build-soak}
cores=$(nproc)
jobs=$((cores < 8 ? cores : 8))

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! ninja -C "$build" -j "$jobs" soak >"$build/soak-build.log" 2>&1; then
  cat "$build/soak-build.log"
  echo "soak: FAILED to build"
  exit 1
fi

export QUILL_MIDI=virtual QUILL_AUDIO=null
export QUILL_SOUNDFONT=${QUILL_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
exec "$build/bin/soak" "$minutes" 60
