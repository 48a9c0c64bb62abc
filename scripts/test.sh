#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a normal build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# format check and a short fuzz run. Tests that need a JACK server start a private one with the
# dummy driver and stop it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
# Nothing in the tests may reach a sound card or a hardware MIDI port.
export QUILL_MIDI=virtual QUILL_AUDIO=null
export QUILL_SOUNDFONT=${QUILL_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}

step() { printf '\n=== %s\n' "$*"; }

# A test that hangs is stopped after five minutes (the slowest takes seconds). A stage that finds
# no test fails: a build configured without its tests must not pass for a green run.
ctest_options=(--output-on-failure -j "$jobs" --timeout 300 --no-tests=error)

# run_tests DIR [ctest options...]: the tests of a build. Those that run in real time against
# JACK servers and peer programs (label "jack") run after the others and get one more try, for a
# loaded machine; a second failure fails the run, and the first stays in the log. Every other
# test must pass the first time.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" "${ctest_options[@]}" "$@" -LE jack
  ctest --test-dir "$dir" "${ctest_options[@]}" "$@" -L jack --repeat until-pass:2
}

if [ "${CI:-}" = true ]; then
  # JACK registers its servers in shared memory, and entries of servers that died with an earlier
  # run fill that registry. On the CI machine no JACK server of ours may be left over.
  pkill -f '^jackd -n quill-' 2>/dev/null || true
  if ! pgrep -x jackd >/dev/null; then rm -rf /dev/shm/jack-* /dev/shm/jack_*; fi
fi

step "format"
bash scripts/check-format.sh

# Every build is configured with all the options it needs, whatever an earlier configure of the
# same folder (scripts/demo.sh, say) left in its cache. Warnings are errors here.
build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUILL_WERROR=ON -DQUILL_TESTS=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}

step "build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_BENCH=ON -DQUILL_SANITIZE=
step "tests"
run_tests build

step "build with AddressSanitizer and UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=address,undefined -DQUILL_BENCH=OFF
step "tests with AddressSanitizer and UndefinedBehaviorSanitizer"
run_tests build-asan

# --- ALSA sequencer stage ---------------------------------------------------------------------
# The ALSA tests need a kernel with the sequencer, which these machines lack: they run in a small
# guest (scripts/alsa-vm.sh) with the "Midi Through" client, from the normal build and from the
# sanitizer build, one at a time (they share the sequencer's clients). Outside the guest they skip.
# They run in real time against peer programs on an emulated processor: like the JACK tests they
# get one more try.
step "ALSA sequencer tests in a guest kernel (normal and sanitizer builds)"
ALSA_VM_TIMEOUT=1500 bash scripts/alsa-vm.sh bash -c '
  set -e
  test -e /dev/snd/seq
  for dir in build build-asan; do
    ctest --test-dir "$dir" -L alsa --no-tests=error --output-on-failure --timeout 300 \
      --repeat until-pass:2
  done
'
# --- end of the ALSA sequencer stage ---------------------------------------------------------

threaded="playback|platform|threaded"
step "build the threaded tests with ThreadSanitizer"
# Only the programs of the threaded tests (named by the normal build's test list) and what
# they load: the other tests do not run under this sanitizer.
programs=$(ctest --test-dir build -N -V -L "$threaded" |
  sed -n 's|^.*Test command: \([^ ]*\).*|\1|p' | xargs -r -n1 basename | sort -u)
cmake -S . -B build-tsan -G Ninja -DQUILL_WERROR=ON -DQUILL_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILL_SANITIZE=thread -DQUILL_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
ninja -C build-tsan -j "$jobs" quillXtra VantorUtility quill $programs
step "threaded tests (playback, platform, threaded) with ThreadSanitizer"
run_tests build-tsan -L "$threaded"

# What a user builds: Release, without the tests. The builds above are all GCC's; this one is
# clang's, whose warnings differ.
step "Release build with clang"
cmake -S . -B build-release-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILL_WERROR=ON \
  -DQUILL_TESTS=OFF -DQUILL_BENCH=OFF -DQUILL_SANITIZE= -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build-release-clang -j "$jobs" quillXtra VantorUtility quill

if [ -x scripts/fuzz.sh ]; then
  step "fuzz the MIDI file reader, the script runner and the command's file paths (two minutes each, side by side)"
  bash scripts/fuzz.sh 120 1 all
fi

step "all tests passed"
