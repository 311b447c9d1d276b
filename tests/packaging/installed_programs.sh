# Sourced by the packaging scripts that run installed programs: a step that
# fails, the files a step must leave, a disk's starter, and a demo disk of
# one's own.

fail() {
  echo "$*" >&2
  exit 1
}

expect_files() {
  for path in "$@"; do [ -e "$path" ] || fail "missing: $path"; done
}

# starter DISK HARDDISK [NAME=VALUE...]: the disk's starter, run in HARDDISK
# with the key C, in an environment without the emulated machine's settings
# but for the ones given.
starter() {
  mkdir -p "$2"
  output=$(starter_disk=$1 && cd "$2" && shift 2 && printf C | env -u DOS_DRIVES -u DOS_PATH -u DOS_COMSPEC \
    -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY -u DOS_HEAP DOS_FAST=1 "$@" \
    "$starter_disk/starter" 2>&1) || fail "$1/starter failed: $output"
  case $output in
    *"Installing in directory: C:\\"*) echo "$1/starter installed the demo" ;;
    *) fail "$1/starter did not install: $output" ;;
  esac
}

# own_disk BIN WORK: a disk of one's own made by BIN's mkdemodisk in WORK/mine
# from a demo of one batch file, tested by BIN's arctest, and installed by
# its starter into WORK/harddisk2.
own_disk() {
  mkdir -p "$2/demo"
  printf '@echo off\r\necho mine\r\n' >"$2/demo/MINE.BAT"
  "$1/mkdemodisk" --name MINE "$2/demo" "$2/mine"
  "$1/arctest" test "$2/mine/MINE.exe"
  starter "$2/mine" "$2/harddisk2"
  expect_files "$2/harddisk2/MINE/MINE.BAT" "$2/harddisk2/MINE/MINE.DFL"
}
