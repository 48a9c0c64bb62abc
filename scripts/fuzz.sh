#!/usr/bin/env bash
# Fuzzes the MIDI file reader: scripts/fuzz.sh SECONDS [JOBS]
#
# Builds the libFuzzer target into build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), seeds the corpus with tests/fixtures/*.mid, a few small files from
# the benchmark generator and, when present, the shared MIDI files beside the checkout, then runs
# for SECONDS with JOBS processes (default 1). The corpus in build-fuzz/corpus grows from run to
# run; each run keeps its log and what it found in build-fuzz/runs/<time>/.
#
# Prints executions, coverage and findings. Exits 0 on a clean run, 1 when a crash, leak, timeout
# or out-of-memory input was found or the fuzzer failed.
set -euo pipefail

seconds=${1:?usage: scripts/fuzz.sh SECONDS [JOBS]}
jobs=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
cores=$(nproc)
build_jobs=${QUILL_FUZZ_BUILD_JOBS:-$((cores < 8 ? cores : 8))}

echo "fuzz: building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON -DQUILL_TESTS=OFF -DQUILL_BENCH=OFF \
  -DQUILL_SANITIZE=address,undefined >/dev/null
if ! ninja -C "$build" -j "$build_jobs" smf_reader_fuzzer smf_seed_writer >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz: FAILED to build"
  exit 1
fi
tail -n 1 "$build/build.log"

corpus=$build/corpus
run=$build/runs/$(date -u +%Y%m%d-%H%M%S)-$$
mkdir -p "$corpus" "$run/artifacts"
cp "$root"/tests/fixtures/*.mid "$corpus"/ 2>/dev/null || true
"$build/bin/smf_seed_writer" "$corpus"
shared=$root/../shared/midi
if [ -d "$shared" ]; then
  cp "$shared"/*.mid "$corpus"/ 2>/dev/null || true
fi

args=(
  -max_total_time="$seconds"
  -timeout=10
  -rss_limit_mb=2048
  # Longer inputs are cut to this: the reader does the same for every event of a long file, and
  # short inputs keep the run fast.
  -max_len=4096
  -dict="$root/tests/fuzz/smf.dict"
  -artifact_prefix="$run/artifacts/"
  -print_final_stats=1
)
if [ "$jobs" -gt 1 ]; then
  # Fork mode: the workers share one corpus, and a finding does not end the run.
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi

# Where the fuzzer writes each input as a file: memory when there is some.
scratch=$(mktemp -d /dev/shm/quill-smf-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QUILL_FUZZ_SCRATCH=$scratch

echo "fuzz: $seconds s, $jobs job(s), corpus $corpus ($(ls "$corpus" | wc -l) files), log $run/fuzz.log"
status=0
(cd "$run" && "$build/bin/smf_reader_fuzzer" "${args[@]}" "$corpus") >"$run/fuzz.log" 2>&1 ||
  status=$?

log=$run/fuzz.log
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

echo "fuzz: executions ${executions:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus $(ls "$corpus" | wc -l) files"
echo "fuzz: findings ${#findings[@]}"
for finding in "${findings[@]}"; do
  echo "  $finding ($(stat -c %s "$finding") bytes)"
done
if [ "${#findings[@]}" -gt 0 ] || [ "$status" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|smf_reader_fuzzer:|#[0-9]+ +0x' "$log" | head -n 60 || true
  echo "fuzz: FAILED (fuzzer status $status); reproduce with $build/bin/smf_reader_fuzzer FILE"
  exit 1
fi
echo "fuzz: clean"

# What the quill commands do with a MIDI file (cli_file_fuzzer): the summary, the info printouts,
# the bank scan and the piano roll, in process, seeded with the reader's corpus. Its own corpus and
# runs are in build-fuzz/cli-corpus and build-fuzz/cli-runs.
ninja -C "$build" -j "$build_jobs" cli_file_fuzzer >"$build/build-cli.log" 2>&1 || {
  cat "$build/build-cli.log"
  echo "fuzz cli: FAILED to build"
  exit 1
}
cli_corpus=$build/cli-corpus
cli_run=$build/cli-runs/$(date -u +%Y%m%d-%H%M%S)-$$
mkdir -p "$cli_corpus" "$cli_run/artifacts"
cp "$corpus"/* "$cli_corpus"/ 2>/dev/null || true
cli_args=("${args[@]/#-artifact_prefix=*/-artifact_prefix=$cli_run/artifacts/}")
echo "fuzz cli: $seconds s, $jobs job(s), corpus $cli_corpus ($(ls "$cli_corpus" | wc -l) files)"
cli_status=0
(cd "$cli_run" && "$build/bin/cli_file_fuzzer" "${cli_args[@]}" "$cli_corpus") \
  >"$cli_run/fuzz.log" 2>&1 || cli_status=$?
cli_stats=$(grep -E ' cov: [0-9]+' "$cli_run/fuzz.log" | tail -n 1 || true)
mapfile -t cli_findings < <(find "$cli_run/artifacts" -type f \
  \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
echo "fuzz cli: ${cli_stats:-no statistics}"
echo "fuzz cli: findings ${#cli_findings[@]}"
for finding in "${cli_findings[@]}"; do
  echo "  $finding ($(stat -c %s "$finding") bytes)"
done
if [ "${#cli_findings[@]}" -gt 0 ] || [ "$cli_status" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|cli_file_fuzzer:|#[0-9]+ +0x' "$cli_run/fuzz.log" | head -n 60 || true
  echo "fuzz cli: FAILED (fuzzer status $cli_status); reproduce with $build/bin/cli_file_fuzzer FILE"
  exit 1
fi
echo "fuzz cli: clean"
