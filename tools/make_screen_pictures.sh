#!/bin/sh
# Makes the README's pictures of the installer's screen from real runs: the
# built deployr installs the sample disk headless, each run's DOS_SCREEN
# file is rendered by screensvg.
#
#   tools/make_screen_pictures.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build/ and OUT_DIR to doc/ in the repository. The
# pictures: banner.svg (a run that finds no source disk: the banner and the
# message), prompt.svg (ESC at the drive prompt) and end.svg (the whole
# installation onto drive C).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/doc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/c" "$work/none" "$out"
cp -r "$build/disk/SHOW.exe" "$build/disk/zephyr_q.inc" "$build/disk/auxf" "$work/a/"

# picture NAME EXIT_CODE KEYS DRIVES: deployr A:\ with the keys (printf
# escapes) on standard input, in a clean environment; the exit code checked.
picture() {
  code=0
  printf "$3" | env -i DOS_FAST=1 DOS_DRIVES="$4" DOS_SCREEN="$work/$1.screen" \
    "$build/disk/deployr" 'A:\' >"$work/$1.out" 2>&1 || code=$?
  if [ "$code" != "$2" ]; then
    echo "make_screen_pictures: the $1 run ended with $code, not $2:" >&2
    cat "$work/$1.out" >&2
    exit 1
  fi
  "$build/bin/screensvg" "$work/$1.screen" "$out/$1.svg"
}

picture banner 3 '' "C=$work/none"
picture prompt 0 '\033' "A=$work/a;C=$work/c"
picture end 0 'C' "A=$work/a;C=$work/c"
echo "wrote $out/banner.svg, $out/prompt.svg and $out/end.svg"
