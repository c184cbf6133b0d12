#!/bin/sh
# Builds the libFuzzer targets with the `fuzz` preset (clang-19, ASan + UBSan)
# and runs each one from the seed corpus. Any crash, leak, sanitizer report or broken
# invariant fails the run.
#   FUZZ_RUNS     inputs per target (default 150000). With a fixed seed and a fixed
#                 number of inputs the search is the same on every machine, however
#                 fast: a run that passed here passes on CI too.
#   FUZZ_SEED     libFuzzer's random seed (default 1; 0 for a fresh random search)
#   FUZZ_SECONDS  when set, search for this long per target instead (hunting; the
#                 number of inputs then depends on the machine's speed)
#   FUZZ_TARGETS  targets to run (default: all)
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build="$src/build/fuzz"
runs=${FUZZ_RUNS:-150000}
seconds=${FUZZ_SECONDS:-}
seed=${FUZZ_SEED:-1}
targets=${FUZZ_TARGETS:-"fuzz_url fuzz_base64 fuzz_json fuzz_manifest fuzz_minisign fuzz_wire fuzz_window_state"}

cd "$src"
# One run at a time per checkout: the build tree is shared.
mkdir -p "$src/build"
exec 9>"$src/build/fuzz.lock"
flock 9
cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in $targets; do
  name=${t#fuzz_}
  mkdir -p "$work/$name"
  if [ -n "$seconds" ]; then bound="-max_total_time=$seconds"; else bound="-runs=$runs"; fi
  echo "== $t: $bound -seed=$seed"
  # The seed corpus stays read-only; new inputs go to the scratch folder.
  if ! "$build/tests/fuzz/$t" "$bound" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" -print_final_stats=1 "$work/$name" "$src/tests/fuzz/corpus/$name" \
      >"$work/$t.log" 2>&1; then
    tail -n 60 "$work/$t.log"
    for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$a" ] && { echo "reproducer: $a"; od -c "$a" | head -20; }
    done
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$t.log" || true
    echo "$t: no findings"
  fi
done
exit $status
