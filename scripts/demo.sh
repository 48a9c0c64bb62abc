#!/usr/bin/env bash
# Sets up the machine, builds the Xtras and the quill program, makes the demo song and plays it
# through the internal synthesizer, to the desktop's sound server where one runs (PipeWire or
# PulseAudio, else JACK when the MIDI is on JACK, else ALSA's default). Where no sound device can
# be opened, quill says so and writes the performance to a WAV file beside the song instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_TESTS=OFF -DQUILL_BENCH=OFF >/dev/null
ninja -C build quill quillXtra VantorUtility make-demo-song

mkdir -p build/demo
build/bin/make-demo-song build/demo/demo.mid
build/bin/quill play build/demo/demo.mid "$@"
