#!/bin/sh
# Times the project's programs beside the everyday tools that do the same
# work, whole processes on the same bytes, and prints a markdown table
# (what, project, reference, ratio) for the README's "Speed" section.
#
#   tools/compare_speed.sh [--build DIR] [--size MB] [--runs N] [--input FILE]
#
# --build   the build folder (default build/ in the repository); it needs
#           bin/mkdemodisk, bin/arctest, disk/deployr and, without --input,
#           bench/mixed_input
# --size    megabytes (2^20 bytes) of the mixed input (default 32)
# --runs    timed runs of each command, after one warm-up run (default 5)
# --input   time this file instead of the mixed input
#
# The mixed input is the benchmarks' (bench/mixed_input: real text and
# binaries, the corpus's files and files that every Debian system has;
# see bench/common/bench_inputs.h). It needs the corpus (../shared/corpus, or
# the build's DEPLOYR_CORPUS_DIR) unless --input is given.
#
# In one run, with hyperfine (each pair in one hyperfine call, the medians of
# --runs runs compared) and /usr/bin/time (peak memory, one run each):
# - mkdemodisk of the input with every method (2, 10, 11; 101, 106-109 in the
#   ZIP layout), members decoded back as it does by default, with the build's
#   disk programs, which it copies onto the disk, beside `cp`
#   (method 2), `compress` (10, 101) or `gzip -6` (the others) writing a file;
# - `arctest test` of each disk's archive beside `compress -d` (10, 101) or
#   `gzip -d` (the others) writing to /dev/null;
# - the stored disk: `arctest extract` and deployr installing it (headless,
#   DOS_FAST=1) beside `cp` of the input.
# Ratio: the reference's time over the project's, so above 1 the project is
# faster. Needs hyperfine, GNU time (Debian package time), ncompress and
# gzip.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
size=32
runs=5
input=
usage() {
  echo "usage: compare_speed.sh [--build DIR] [--size MB] [--runs N] [--input FILE]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --build) build=$2 ;;
    --size) size=$2 ;;
    --runs) runs=$2 ;;
    --input) input=$2 ;;
    *) usage ;;
  esac
  shift 2
done
case $size$runs in *[!0-9]*) usage ;; esac
[ "$size" -gt 0 ] && [ "$runs" -gt 0 ] || usage
for tool in hyperfine compress gzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_speed: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/demo" "$work/hd"
if [ -n "$input" ]; then
  cp "$input" "$work/demo/MIXED.DAT"
else
  "$build/bench/mixed_input" "${size}M" "$work/demo/MIXED.DAT"
fi
data=$work/demo/MIXED.DAT
bytes=$(wc -c <"$data")
compress -c "$data" >"$work/mixed.Z"
gzip -6 -c "$data" >"$work/mixed.gz"
printf 'C' >"$work/keys"

# pair PROJECT REFERENCE [PREPARE]: the medians in seconds of the two commands
# (shell command lines), timed in one hyperfine call, PREPARE run before
# each run of either and not timed (it removes what they write, so that
# every run writes new files) (its warnings, about
# outliers on a busy machine, kept out of the table); sets t_project and
# t_reference. A command that fails stops the run with hyperfine's report.
pair() {
  if ! hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/times.csv" \
    ${3:+--prepare "$3"} "$1" "$2" >/dev/null 2>"$work/hyperfine.log"; then
    cat "$work/hyperfine.log" >&2
    exit 1
  fi
  t_project=$(awk -F, 'NR == 2 { print $4 }' "$work/times.csv")
  t_reference=$(awk -F, 'NR == 3 { print $4 }' "$work/times.csv")
}

# peak COMMAND...: the peak resident memory of one run in MB (10^6 bytes);
# `sh -c "exec LINE"` measures a command line as the program it runs.
peak() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null
  awk '{ printf "%.1f", $1 * 1024 / 1e6 }' "$work/peak"
}

# once COMMAND PREPARE FILE: PREPARE and COMMAND (shell command lines) run
# once; the run stops unless FILE then holds the input.
once() {
  sh -c "$2 && $1" >/dev/null
  cmp -s "$3" "$data" || { echo "compare_speed: $3 is not the input" >&2; exit 1; }
}

# timing SECONDS: "0.521 s (64 MB/s)", MB/s of the input.
timing() {
  awk -v t="$1" -v b="$bytes" 'BEGIN { printf "%.3f s (%.0f MB/s)", t, b / 1e6 / t }'
}

# row WHAT PROJECT_CELL REFERENCE_NAME [EXTRA]: a table row from t_project
# and t_reference; EXTRA follows the reference's timing.
row() {
  ratio=$(awk -v p="$t_project" -v r="$t_reference" 'BEGIN { printf "%.2f", r / p }')
  echo "| $1 | $2 | $3 $(timing "$t_reference")${4-} | $ratio |"
}

# The reference of mkdemodisk and arctest for a method: cp, compress or gzip.
reference_of() {
  case $1 in 2) echo cp ;; 10 | 101) echo compress ;; *) echo gzip ;; esac
}

layout_of() {
  case $1 in 2 | 10 | 11) echo arc ;; *) echo zip ;; esac
}

echo "$bytes bytes of $(if [ -n "$input" ]; then echo "$input"; else echo "mixed input"; fi), medians of $runs runs"
echo
echo "| what | project | reference | ratio |"
echo "|---|---|---|---|"
for m in 2 10 11 101 106 107 108 109; do
  disk="$work/m$m"
  make="'$build/bin/mkdemodisk' --name MIX --programs '$build/disk' --layout $(layout_of "$m") --method $m --force '$work/demo' '$disk'"
  case $(reference_of "$m") in
    cp)
      ref_tool="cp '$data' '$work/ref.out'" ref_name="\`cp\`"
      ref_peak=$(peak cp "$data" "$work/ref.out") ;;
    compress)
      ref_tool="compress -c '$data' > '$work/ref.out'" ref_name="\`compress\`"
      ref_peak=$(peak compress -c "$data") ;;
    *)
      ref_tool="gzip -6 -c '$data' > '$work/ref.out'" ref_name="\`gzip -6\`"
      ref_peak=$(peak gzip -6 -c "$data") ;;
  esac
  pair "$make" "$ref_tool" "rm -rf '$disk' '$work/ref.out'"
  make_peak=$(peak sh -c "exec $make")
  row "\`mkdemodisk\`, method $m" "$(timing "$t_project"), $make_peak MB peak" "$ref_name" ", $ref_peak MB peak"
done
for m in 10 11 101 106 107 108 109; do
  tool=$(reference_of "$m")
  packed=$work/mixed.gz
  [ "$tool" = gzip ] || packed=$work/mixed.Z
  pair "'$build/bin/arctest' test --quiet '$work/m$m/MIX.exe'" "$tool -dc '$packed' > /dev/null"
  row "\`arctest test\`, method $m" "$(timing "$t_project")" "\`$tool -d\`"
done
extract="'$build/bin/arctest' extract '$work/m2/MIX.exe' '$work/x'"
clear_x="rm -rf '$work/x' '$work/ref.out'"
once "$extract" "$clear_x" "$work/x/MIXED.DAT"
pair "$extract" "cp '$data' '$work/ref.out'" "$clear_x"
row "\`arctest extract\`, method 2" "$(timing "$t_project")" "\`cp\`"
install="env -i DOS_FAST=1 'DOS_DRIVES=A=$work/m2;C=$work/hd' '$build/disk/deployr' < '$work/keys'"
clear_hd="rm -rf '$work/hd' '$work/ref.out' && mkdir '$work/hd'"
once "$install" "$clear_hd" "$work/hd/MIX/MIXED.DAT"
pair "$install" "cp '$data' '$work/ref.out'" "$clear_hd"
row "\`deployr\` (DOS_FAST=1), method 2" "$(timing "$t_project")" "\`cp\`"
