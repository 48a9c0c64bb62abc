#!/usr/bin/env bash
# Fuzzes the MIDI file reader, the script runner and the command's file paths:
# scripts/fuzz.sh SECONDS [JOBS] [TARGET]
#
# TARGET is smf (the reader, the default), lingo (the script runner, with the sequencer's Xtra
# loaded), cli (what the quill commands do with a MIDI file: the summary, the info printouts, the
# bank scan and the piano roll, in process) or all (the three at once, each with JOBS processes).
# Builds the libFuzzer targets into build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and seeds each corpus: the reader's and the command's with
# tests/fixtures/*.mid, a few small files from the benchmark generator and, when present, the
# shared MIDI files beside the checkout; the runner's with examples/*.lingo,
# tests/fuzz/lingo-corpus/ and what it found before, tests/fuzz/lingo-findings/; the runner also
# runs one script as long as quill takes (16 MiB), made at run time, whole. Each target then
# runs for SECONDS with JOBS processes (default 1). The corpora in build-fuzz/corpus-TARGET grow from run to run; each run keeps its
# log and what it found in build-fuzz/runs/<time>-TARGET/.
#
# Prints executions, coverage and findings. Exits 0 on a clean run, 1 when a crash, leak, timeout
# or out-of-memory input was found or the fuzzer failed.
set -euo pipefail

seconds=${1:?usage: scripts/fuzz.sh SECONDS [JOBS] [smf|lingo|cli|all]}
jobs=${2:-1}
which=${3:-smf}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
cores=$(nproc)
build_jobs=${QUILL_FUZZ_BUILD_JOBS:-$((cores < 8 ? cores : 8))}

case $which in
  smf) targets=(smf) ;;
  lingo) targets=(lingo) ;;
  cli) targets=(cli) ;;
  all) targets=(smf lingo cli) ;;
  *)
    echo "fuzz: unknown target $which (smf, lingo, cli or all)"
    exit 2
    ;;
esac

echo "fuzz: building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON -DQUILL_TESTS=OFF -DQUILL_BENCH=OFF \
  -DQUILL_SANITIZE=address,undefined >/dev/null
if ! ninja -C "$build" -j "$build_jobs" smf_reader_fuzzer smf_seed_writer lingo_runner_fuzzer cli_file_fuzzer \
  >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz: FAILED to build"
  exit 1
fi
tail -n 1 "$build/build.log"

stamp=$(date -u +%Y%m%d-%H%M%S)-$$

# Seeds the corpus of target $1 in $2.
seed() {
  local corpus=$2
  case $1 in
    smf | cli)
      cp "$root"/tests/fixtures/*.mid "$corpus"/ 2>/dev/null || true
      "$build/bin/smf_seed_writer" "$corpus"
      if [ -d "$root/../shared/midi" ]; then
        cp "$root"/../shared/midi/*.mid "$corpus"/ 2>/dev/null || true
      fi
      ;;
    lingo)
      cp "$root"/examples/*.lingo "$root"/tests/fuzz/lingo-corpus/* \
        "$root"/tests/fuzz/lingo-findings/* "$corpus"/ 2>/dev/null || true
      ;;
  esac
}

# Writes a script of about $2 bytes to $1: handlers of every statement kind, list and property
# list literals, strings, comments and continued lines, each handler named anew, and a few calls
# of them at the end.
long_script() {
  awk -v limit="$2" '
    BEGIN {
      tail = "put unit0(3)\nput count(table0())\n"
      size = length(tail)
      for (n = 0; ; n++) {
        unit = sprintf("-- unit %d: a handler of each kind, its data written out\n", n) \
          sprintf("on unit%d x\n  global total%d\n  total%d = 0\n", n, n, n) \
          sprintf("  repeat with i = 1 to x\n    total%d = total%d + i * 2 - (i mod 3)\n", n, n) \
          "    if i > 2 then exit repeat\n  end repeat\n" \
          "  case x of\n    1, 2: put \"small\" && x\n    otherwise\n      put \"other \" & x\n  end case\n" \
          "  l = [x, x * 1.5, \"text \\ with a backslash\", #sym, [1, 2, [3]], [#a: 1, \"b\": [2]]]\n" \
          "  put char 1 to 3 of \"abcdef\" && word 2 of \"one two\" && the number of items in \"a,b\"\n" \
          "  s = \"joined\" & \\\n    \" over a line\"\n" \
          sprintf("  return total%d + count(l)\nend\n", n) \
          sprintf("on table%d\n  return [[0, 144, 60, 100, 440], [480, 144, 62, 100, 440], ", n) \
          "[960, 145, 64, 90, 220], \"a name\", #up, [#tempo: 120, #meter: \"4/4\"]]\nend\n\n"
        if (size + length(unit) > limit) break
        printf "%s", unit
        size += length(unit)
      }
      printf "%s", tail
    }' >"$1"
}

# Runs target $1; its summary goes to $run/summary, its status to $run/status.
fuzz() {
  local target=$1 binary args corpus run scratch status=0
  corpus=$build/corpus-$target
  run=$build/runs/$stamp-$target
  mkdir -p "$corpus" "$run/artifacts"
  seed "$target" "$corpus"
  args=(
    -max_total_time="$seconds"
    -timeout=10
    -rss_limit_mb=2048
    -artifact_prefix="$run/artifacts/"
    -print_final_stats=1
  )
  asan_options=${ASAN_OPTIONS:-}
  case $target in
    smf)
      binary=smf_reader_fuzzer
      # Longer inputs are cut to this: the reader does the same for every event of a long file,
      # and short inputs keep the run fast.
      args+=(-max_len=4096 -dict="$root/tests/fuzz/smf.dict")
      ;;
    cli)
      binary=cli_file_fuzzer
      args+=(-max_len=4096 -dict="$root/tests/fuzz/smf.dict")
      ;;
    lingo)
      binary=lingo_runner_fuzzer
      # A list inside itself is kept alive by reference counting, as the host's values have it:
      # the leak checker would report every script that makes one, during the run and at the
      # end of each worker.
      args+=(-max_len=8192 -dict="$root/tests/fuzz/lingo.dict" -detect_leaks=0)
      # Last, so that it wins over a detect_leaks given by the caller (the test script gives one).
      asan_options=${asan_options:+$asan_options:}detect_leaks=0
      ;;
  esac
  if [ "$jobs" -gt 1 ]; then
    # Fork mode: the workers share one corpus, and a finding does not end the run.
    args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  # Where the fuzzer writes each input as a file, and where scripts write theirs: memory when
  # there is some.
  scratch=$(mktemp -d /dev/shm/quill-$target-fuzz.XXXXXX 2>/dev/null || mktemp -d)
  echo "$scratch" >"$run/scratch"

  # The runner's inputs are cut to max_len, far below the longest script quill runs (16 MiB):
  # one of that length is made here and run whole, once, beside the fuzzing (it takes about half
  # a minute in this build). It is kept out of the corpus, where each mutation of it would take
  # as long as reading it.
  local long="" long_pid=""
  if [ "$target" = lingo ]; then
    long=$scratch/long-script.lingo
    long_script "$long" $((16 << 20))
    echo "fuzz lingo: a script of $(stat -c %s "$long") bytes, run whole, log $run/long-script.log"
    (cd "$run" && QUILL_FUZZ_SCRATCH=$scratch ASAN_OPTIONS=$asan_options \
      "$build/bin/$binary" -timeout=300 -rss_limit_mb=4096 "$long") >"$run/long-script.log" 2>&1 &
    long_pid=$!
  fi

  echo "fuzz $target: $seconds s, $jobs job(s), corpus $corpus ($(ls "$corpus" | wc -l) files), log $run/fuzz.log"
  (cd "$run" && QUILL_FUZZ_SCRATCH=$scratch ASAN_OPTIONS=$asan_options \
    "$build/bin/$binary" "${args[@]}" "$corpus") >"$run/fuzz.log" 2>&1 || status=$?
  if [ -n "$long_pid" ] && ! wait "$long_pid"; then
    cp "$long" "$run/artifacts/crash-long-script"
    status=1
  fi
  rm -rf "$scratch"

  local log=$run/fuzz.log stats cov ft executions findings finding
  stats=$(grep -E ' cov: [0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$stats")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$stats")
  if [ "$jobs" -gt 1 ]; then
    executions=$(sed -nE 's/^#([0-9]+): cov:.*/\1/p' <<<"$stats")
  else
    executions=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+).*/\1/p' "$log" | tail -n 1)
    [ -n "$executions" ] || executions=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$stats")
  fi
  mapfile -t findings < <(find "$run/artifacts" -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  {
    echo "fuzz $target: executions ${executions:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus $(ls "$corpus" | wc -l) files"
    echo "fuzz $target: findings ${#findings[@]}"
    for finding in "${findings[@]}"; do
      echo "  $finding ($(stat -c %s "$finding") bytes)"
    done
    if [ "${#findings[@]}" -gt 0 ] || [ "$status" -ne 0 ]; then
      grep -hE "ERROR|SUMMARY|$binary:|#[0-9]+ +0x" "$run"/long-script.log "$log" 2>/dev/null |
        head -n 60 || true
      echo "fuzz $target: FAILED (fuzzer status $status); reproduce with $build/bin/$binary FILE"
      status=1
    fi
  } >"$run/summary"
  echo "$status" >"$run/status"
}

# The targets run side by side.
pids=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

result=0
for target in "${targets[@]}"; do
  run=$build/runs/$stamp-$target
  cat "$run/summary" 2>/dev/null || echo "fuzz $target: no summary"
  [ "$(cat "$run/status" 2>/dev/null || echo 1)" = 0 ] || result=1
done
if [ "$result" -ne 0 ]; then
  echo "fuzz: FAILED"
  exit 1
fi
echo "fuzz: clean"
