#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs
# each of them: for the given number of seconds (default 60), or, when
# VELM_FUZZ_RUNS is set, for that many executions in all, shared among
# VELM_FUZZ_WORKERS processes per target (default 1). All targets run side
# by side; new inputs go to the build directory's corpus, the seeds in
# fuzz/corpus stay as they are. Exit code 1 when a target finds a crash, a
# hang or a sanitizer report (its log and input are in the build directory).
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELM_FUZZ_BUILD:-$root/build-fuzz}
workers=${VELM_FUZZ_WORKERS:-1}
targets=(header_walk extraction settings name_masks)
# Inputs as long as the files each target reads are: archives of a few
# entries, settings files of a few lines, a few names.
declare -A max_len=([header_walk]=8192 [extraction]=8192 [settings]=1024 [name_masks]=512)

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! cmake --build "$build" -j "$(nproc)" >"$build.log" 2>&1; then
  tail -n 40 "$build.log" >&2
  exit 1
fi

# The targets rewrite a file for every input: on a memory file system that
# costs next to nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

pids=()
logs=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  args=(-dict="$root/fuzz/velm.dict" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/")
  if [ -n "${VELM_FUZZ_RUNS:-}" ]; then
    args+=(-runs=$(((VELM_FUZZ_RUNS + workers - 1) / workers)))
  else
    args+=(-max_total_time="$seconds")
  fi
  for ((w = 0; w < workers; ++w)); do
    log="$build/fuzz_$t.$w.log"
    "$build/fuzz_$t" "${args[@]}" -seed=$((w + 1)) "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1 &
    pids+=($!)
    logs+=("$t $log")
  done
done

status=0
failed=()
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    read -r t log <<<"${logs[$i]}"
    failed+=("$t")
    echo "fuzz $t: FAILED (log $log)" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
for t in "${targets[@]}"; do
  runs=0 secs=0
  for ((w = 0; w < workers; ++w)); do
    log="$build/fuzz_$t.$w.log"
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    s=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    runs=$((runs + ${n:-0}))
    [ "${s:-0}" -gt "$secs" ] && secs=${s:-0}
  done
  case " ${failed[*]:-} " in *" $t "*) ;; *) echo "fuzz $t: $runs executions in ${secs} s ($workers process(es)), no crash, no hang, no sanitizer report" >&2 ;; esac
done
exit $status
