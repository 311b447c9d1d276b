#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build, each for SECONDS on its seeds
# (SEEDS_DIR/<target>/, as fuzz/make_seeds.sh writes them; the seeds are
# only read, new inputs go to a scratch folder), and fails on any finding:
# a crash, a broken requirement, a leak, an input that runs past 30 s or
# memory past 2 GB. Findings and each target's log are kept in OUT_DIR.
# Without TARGETs, every fuzz target of the build runs, one after another.
#
#   fuzz/run_fuzzers.sh BUILD_DIR SEEDS_DIR SECONDS OUT_DIR [TARGET...]
set -uo pipefail
build=$(cd "$1" && pwd)
seeds=$(cd "$2" && pwd)
seconds=$3
mkdir -p "$4"
out=$(cd "$4" && pwd)
shift 4
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  while IFS= read -r path; do targets+=("$(basename "$path")"); done \
    < <(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
fi

passed=0
failed=0
for target in "${targets[@]}"; do
  program=$build/fuzz/$target
  if [ ! -d "$seeds/$target" ] || [ -z "$(ls -A "$seeds/$target")" ]; then
    echo "$target: no seeds in $seeds/$target"
    failed=$((failed + 1))
    continue
  fi
  scratch=$out/$target.corpus
  rm -rf "$scratch" && mkdir -p "$scratch" "$out/$target.findings"
  log=$out/$target.log
  "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$target.findings/" "$scratch" "$seeds/$target" > "$log" 2>&1
  status=$?
  stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -E 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+/\1 runs, /')
  if [ $status -eq 0 ] && [ -z "$(ls -A "$out/$target.findings")" ]; then
    echo "$target: no finding in ${seconds} s ($stats)"
    passed=$((passed + 1))
  else
    echo "$target: FINDING (exit $status; $out/$target.findings):"
    grep -E 'ERROR|SUMMARY|^[A-Za-z].* (taken|refused|otherwise|disagree|broken|does not)' "$log" | head -5
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
