#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own and runs each one for a set time
# over its seeds and the findings kept in tests/rar/fuzz/regressions/<target>/. Inputs that crash or
# hang land in <build>/fuzz-artifacts/; once fixed, copy each into the regressions folder of its
# target so that every smoke run replays it.
#
#   tools/fuzz.sh [--time SECONDS] [--runs N] [--timeout SECONDS] [--build DIR] [--no-build] [--smoke]
#                 [TARGET ...]
#
# Targets: settings, unrar, nfo, legacy, decoder, ppmd, rar5, rar5diff (all by default). Without --smoke the
# corpus grows in <build>/fuzz-corpus/<target> from one run to the next; --smoke starts from the
# seeds every time with a fixed random seed. An input running longer than --timeout (5 seconds;
# more on a machine too busy to give the run its share) is a finding. Prints the executions each
# target survived.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZINDRA_FUZZ_BUILD:-$ROOT/build-fuzz}
SHARED=$ROOT/../shared/fixtures
TIME=300
RUNS=-1
TIMEOUT=5
SMOKE=0
DO_BUILD=1
TARGETS=()

while (($#)); do
  case "$1" in
    --time) TIME=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --no-build) DO_BUILD=0; shift ;;
    --smoke) SMOKE=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
((${#TARGETS[@]})) || TARGETS=(settings unrar nfo legacy decoder ppmd rar5 rar5diff)

if ((DO_BUILD)); then
  cmake -S "$ROOT" -B "$BUILD" -DZINDRA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
fi
FUZZ_BIN=$BUILD/tests/fuzz

# Scratch files go to memory where they can.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

# Seeds: archives made with the writer, packed streams of the shared archives, the demo package's
# own settings and information file, and the small hand-made inputs kept in the repository.
SEEDS=$(mktemp -d "${TMPDIR:-/tmp}/zindra-fuzz-seeds-XXXXXX")
WORK=""
cleanup() {
  rm -rf "$SEEDS"
  [ -z "$WORK" ] || rm -rf "$WORK"
}
trap cleanup EXIT
if [ -d "$SHARED" ]; then
  "$FUZZ_BIN/zindra-fuzz-seeds" "$SEEDS" "$SHARED" >/dev/null
else
  echo "note: $SHARED is absent; the shared archives are left out of the seeds" >&2
  "$FUZZ_BIN/zindra-fuzz-seeds" "$SEEDS" >/dev/null
fi
mkdir -p "$SEEDS/settings" "$SEEDS/nfo" "$SEEDS/legacy" "$SEEDS/decoder" "$SEEDS/rar5" "$SEEDS/rar5diff"
cp "$ROOT/demo/package/install.ini" "$SEEDS/settings/"
cp "$ROOT/demo/package/readme.nfo" "$SEEDS/nfo/"

# Sanitizer reports stop the run at the first finding; leaks count as findings. A failed huge
# allocation returns null to the code under test, which must cope with it.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0

status=0
summary=()
for t in "${TARGETS[@]}"; do
  bin=$FUZZ_BIN/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzz target $t in $FUZZ_BIN" >&2; exit 2; }
  dirs=()
  [ -d "$SEEDS/$t" ] && dirs+=("$SEEDS/$t")
  if [ "$t" = unrar ] && [ -d "$SHARED" ]; then
    dirs+=("$SHARED/rar" "$SHARED/rar-legacy")
  fi
  for d in "$ROOT/tests/rar/fuzz/corpus/$t" "$ROOT/tests/rar/fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  case "$t" in
    settings | nfo) max_len=65536 ;;
    *) max_len=262144 ;;
  esac
  # New inputs go only into the first folder: never into the seeds or the repository.
  # A short time limit makes a hang a finding: every input runs in milliseconds.
  if ((SMOKE)); then
    [ -z "$WORK" ] || rm -rf "$WORK"
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zindra-fuzz-work-XXXXXX")
    corpus=$WORK
    opts=(-seed=1 -timeout="$TIMEOUT")
  else
    corpus=$BUILD/fuzz-corpus/$t
    mkdir -p "$corpus"
    opts=(-timeout="$TIMEOUT")
  fi
  # The format's magic values, where the target has a dictionary of them.
  dict=$ROOT/tests/rar/fuzz/dictionaries/$t.dict
  [ -f "$dict" ] && opts+=(-dict="$dict")
  mkdir -p "$BUILD/fuzz-artifacts"
  log=$BUILD/fuzz-$t.log
  echo "== fuzz_$t: ${TIME}s, runs ${RUNS}, corpus ${dirs[*]}"
  rc=0
  # libFuzzer reports a hang from its timer signal; when that lands inside the sanitizer's
  # allocator the report itself can deadlock, and the process would sleep for ever. A watchdog
  # well past the run's time ends it.
  watchdog=$((TIME + 10 * TIMEOUT + 300))
  timeout --signal=KILL "$watchdog" \
    "$bin" "${opts[@]}" -runs="$RUNS" -max_total_time="$TIME" -max_len="$max_len" -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$BUILD/fuzz-artifacts/$t-" "$corpus" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  if ((rc == 137)); then
    echo "fuzz_$t outlived its time by ${watchdog}s and was killed: a hang whose report deadlocked." >>"$log"
    echo "The input was not saved; the last lines of the log show what ran before it." >>"$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if ((rc)); then
    status=1
    tail -n 60 "$log"
    summary+=("fuzz_$t: FAILED (exit $rc) after ${execs:-?} executions; see $log and $BUILD/fuzz-artifacts/")
  else
    summary+=("fuzz_$t: ${execs:-?} executions (${speed:-?} per second), no finding")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
