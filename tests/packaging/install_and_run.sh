#!/bin/sh
# install_and_run.sh WORK_DIR LIBEXECDIR BINDIR DOCDIR
#
# Installs the build in WORK_DIR/build into WORK_DIR/prefix (the folders
# below it as GNUInstallDirs gives them), deletes the build tree, and runs
# what was installed, headless: the sample disk's starter installs the
# sample demo onto drive C (the current folder), INSTALL typed at the
# disk's command interpreter installs it and starts it, and the installed
# mkdemodisk and arctest make and test a disk of their own, whose starter
# installs it too. Every program finds what it needs from its own location;
# the installed programs are the disk programs (the three and the overlay
# they run), without symbols.
set -eu
work=$1
prefix=$work/prefix
disk=$prefix/$2/deployr/disk bin=$prefix/$3 doc=$prefix/$4

. "$(dirname "$0")/installed_programs.sh"

cmake --install "$work/build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
rm -rf "$work/build"
expect_files "$bin/mkdemodisk" "$bin/arctest" "$bin/screensvg" "$doc/README.md" "$doc/doc/end.svg" \
  "$disk/starter" "$disk/deployr" "$disk/command" "$disk/DEPLOYR.OVL" "$disk/SHOW.exe" "$disk/zephyr_q.inc" "$disk/INSTALL.BAT" \
  "$disk/auxf/README.TXT"
for program in starter deployr command DEPLOYR.OVL; do
  if readelf -S "$disk/$program" | grep -q '\.symtab'; then fail "$disk/$program has its symbols"; fi
done

# The sample install: A: is the installed disk, C: the current folder.
starter "$disk" "$work/harddisk"
expect_files "$work/harddisk/SHOW/SHOW.BAT" "$work/harddisk/SHOW/README.TXT" "$work/harddisk/SHOW/Deinstal.bat" \
  "$work/harddisk/SHOW.bat"

# A:, then INSTALL at the disk's command interpreter (drive A: the disk,
# C: the current folder): the demo installed, then started by the launch
# batch, which is gone afterwards.
mkdir -p "$work/harddisk3"
output=$(cd "$work/harddisk3" && printf 'A:\rINSTALL\rC\rexit\r' | env -u DOS_DRIVES -u DOS_PATH -u DOS_COMSPEC \
  -u DOS_SCREEN -u DOS_HANDOVER -u DOS_MACHINE_STATE -u DOS_VERSION -u DOS_MEMORY -u DOS_HEAP DOS_FAST=1 \
  "$disk/command" 2>&1) || fail "INSTALL failed: $output"
case $output in
  *"SHOW - the sample demo of the demo-disk installer"*) echo "INSTALL installed and started the demo" ;;
  *) fail "INSTALL did not start the demo: $output" ;;
esac
expect_files "$work/harddisk3/SHOW/SHOW.BAT" "$work/harddisk3/SHOW.bat"
[ ! -e "$disk/zephyr_q.bat" ] || fail "the launch batch is left on the disk"

# A disk of one's own, with the programs from the installed sample disk.
own_disk "$bin" "$work"

rm -rf "$work"
