#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need. Run as root (CI runs as
# root); anyone else is told the exact command.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils clang libclang-rt-dev clang-format
  googletest libgtest-dev libbenchmark-dev
  # The MIDI file library that the load benchmark runs beside ours.
  libsmf-dev
  libfluidsynth-dev fluidsynth timgm6mb-soundfont libsndfile1-dev
  libasound2-dev libjack-jackd2-dev jackd2 jack-tools libpulse-dev
  # A desktop's sound server, run headless by the tests (scripts/sound-session.sh): PipeWire with
  # its session manager and PulseAudio server, a private D-Bus session, and parecord.
  pipewire pipewire-pulse wireplumber dbus-daemon pulseaudio-utils
  libcairo2-dev
  # The message window's line editor (BSD-licensed).
  libedit-dev
  # The installed man page and shell completions are checked with groff, bash and zsh.
  groff-base zsh
  # The guest kernel with the ALSA sequencer that scripts/alsa-vm.sh runs, and the peers there.
  qemu-system-x86 linux-image-amd64 busybox-static alsa-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

command="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: run as root:  sudo sh -c '$command'" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
apt-get update -qq
# jackd2 asks whether to enable real-time scheduling; the default answer is fine here.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
