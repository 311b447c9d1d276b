#!/usr/bin/env bash
# Writes a seed corpus for every fuzz target of a fuzz build into
# OUT_DIR/<target>/, from real inputs:
#   - the sample demo installed by the built programs (starter, the command
#     interpreter, deployr), headless, with COMSPEC a host script that
#     copies what starter hands its child (the machine state and the
#     screen) before it runs the interpreter: the hand-over's state and
#     screen, the final screen (DOS_SCREEN), the batch files the installer
#     and starter write, the description file, the paths and texts of it all;
#   - the README's settings, and the real archives of ../shared/corpus
#     (when it is there) with description files naming them;
#   - the sample's members packed by the project's packers, and seed
#     archives of every method (archive_seeds);
#   - floppy images made by mtools, and mtools' listings of them.
#
#   fuzz/make_seeds.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
corpus=$root/../shared/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() {  # seed TARGET NAME: standard input becomes OUT_DIR/TARGET/NAME
  mkdir -p "$out/$1"
  cat > "$out/$1/$2"
}

# The corpus archives small enough for one quick run each.
small_archives=()
if [ -d "$corpus" ]; then
  while IFS= read -r -d '' file; do small_archives+=("$file"); done \
    < <(find "$corpus" -maxdepth 1 -type f \( -name '*.ZIP' -o -name '*.ARC' \) -size -128k -print0 | sort -z)
fi

# Archives and decoders.
"$build/fuzz/archive_seeds" "$(mkdir -p "$out/archive_fuzz" && echo "$out/archive_fuzz")"
cp "$build/disk/SHOW.exe" "${small_archives[@]}" "$out/archive_fuzz/"
mkdir -p "$out/arctester_fuzz" && cp "$out/archive_fuzz/"* "$out/arctester_fuzz/"
all_archives=()
[ -d "$corpus" ] && while IFS= read -r -d '' file; do all_archives+=("$file"); done \
  < <(find "$corpus" -maxdepth 1 -type f \( -name '*.ZIP' -o -name '*.ARC' \) -print0 | sort -z)
"$build/fuzz/decoder_seeds" "$out" "$root"/sample/show/* "${all_archives[@]}"

# The sample installed: A the sample disk, C the destination, E the search path.
a=$work/a c=$work/c e=$work/e capture=$work/capture
mkdir -p "$c" "$e/UTIL" "$capture"
cp -r "$build/disk" "$a"
cat > "$a/CAPTURE" <<SCRIPT
#!/bin/sh
cat /proc/self/fd/\$DOS_MACHINE_STATE > "$capture/state"
cat /proc/self/fd/\$DOS_HANDOVER > "$capture/handover"
exec "$a/command" "\$@"
SCRIPT
chmod +x "$a/CAPTURE"
if ! printf C | env DOS_DRIVES="A=$a;C=$c;E=$e" DOS_PATH='E:\UTIL' DOS_COMSPEC='A:\CAPTURE' DOS_FAST=1 \
    DOS_SCREEN="$capture/screen" timeout 300 "$a/starter" > "$capture/output" 2>&1; then
  echo "make_seeds.sh: the sample installation failed:" >&2
  cat "$capture/output" >&2
  exit 1
fi
for file in "$capture/state" "$capture/handover" "$capture/screen" "$a/zephyr_q.bat" "$c/SHOW/Deinstal.bat" \
    "$c/SHOW.bat" "$e/UTIL/zephyr_q.bat"; do
  [ -s "$file" ] || { echo "make_seeds.sh: the installation left no $file" >&2; exit 1; }
done
# A second hand-over from a batch file in the installed demo's directory,
# to a host program that only copies what it is handed.
cat > "$a/SNAP.COM" <<SCRIPT
#!/bin/sh
cat /proc/self/fd/\$DOS_MACHINE_STATE > "$capture/state2"
cat /proc/self/fd/\$DOS_HANDOVER > "$capture/handover2"
SCRIPT
chmod +x "$a/SNAP.COM"
printf '@echo off\r\ncd \\SHOW\r\nE:\r\ncd UTIL\r\nA:\\SNAP\r\n' > "$c/SNAP.BAT"
env DOS_DRIVES="A=$a;C=$c;E=$e" DOS_FAST=1 timeout 60 "$a/command" /c 'C:\SNAP.BAT' < /dev/null > "$capture/output2" 2>&1 || true
[ -s "$capture/state2" ] || { echo "make_seeds.sh: no hand-over from C:\SNAP.BAT:" >&2; cat "$capture/output2" >&2; exit 1; }
seed state_fuzz starter < "$capture/state"
seed state_fuzz batch < "$capture/state2"
{ printf '\1'; cat "$capture/handover2"; } | seed screen_file_fuzz handover_batch
{ printf '\0'; cat "$capture/screen"; } | seed screen_file_fuzz final_screen
{ printf '\1'; cat "$capture/handover"; } | seed screen_file_fuzz handover
seed description_fuzz sample < "$a/zephyr_q.inc"
for archive in "${all_archives[@]}"; do
  name=$(basename "$archive"); printf '%s.PAK\r\n1\r\n' "${name%.*}" | seed description_fuzz "$name"
done
seed cp437_fuzz screen < "$capture/screen"
for file in "$root"/sample/show/* "$root"/sample/auxf/*; do seed cp437_fuzz "$(basename "$file")" < "$file"; done

# The batch files: the four the installation wrote and the sample demo's own.
batches=("$a/zephyr_q.bat" "$c/SHOW/Deinstal.bat" "$c/SHOW.bat" "$e/UTIL/zephyr_q.bat" "$root/sample/show/SHOW.BAT")
names=(launch deinstal removal scratch show)
for i in "${!batches[@]}"; do seed command_fuzz "${names[$i]}" < "${batches[$i]}"; done

# Paths: the words of the batch files that name drives or directories, the
# sample's names, the search path; each against C:\SHOW and against the root.
{
  cat "${batches[@]}" | tr -d '\r' | tr ' ' '\n' | grep -E '[:\\.]' || true
  ls "$root/sample/show" "$root/sample/auxf"
  printf '%s\n' 'E:\UTIL' '*.*' 'C:\SHOW\*.*' '..\SHOW.bat'
} | grep -v '^$' | sort -u > "$work/paths"
n=0
while IFS= read -r path; do
  n=$((n + 1))
  printf '\002\\SHOW\0%s' "$path" | seed dos_names_fuzz "path$n"
  printf '\202\0%s' "$path" | seed dos_names_fuzz "wild$n"
done < "$work/paths"

# The README's settings: every value written in a row of its settings
# table, and the drive maps of its commands.
grep -E '^\| `DOS_[A-Z_]+` \|' "$root/README.md" | while IFS= read -r row; do
  name=$(printf '%s' "$row" | sed -E 's/^\| `(DOS_[A-Z_]+)`.*/\1/')
  printf '%s' "$row" | grep -oE '`[^`]+`' | tr -d '`' | grep -v "^$name\$" | while IFS= read -r value; do
    printf '%s=%s\n' "$name" "$value"
  done
done > "$work/settings"
grep -oE 'DOS_[A-Z_]+="[^"]*"' "$root/README.md" | sed -E 's/"//g' >> "$work/settings"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  printf '%s\n' "$line" | seed settings_fuzz "readme$n"
done < <(sort -u "$work/settings")
printf 'DOS_DRIVES=A=%s;C=%s;E=%s\nDOS_PATH=E:\\UTIL\nDOS_FAST=1\n' floppy disk link | seed settings_fuzz install

# Real floppy images made by mtools, and mtools' own output on them with
# the settings the platform gives its runs of mtools: files stamped at
# hours below 10 and above, a hidden and a read-only file, a subdirectory,
# a label, a name with a character above 127. For the readers of mtools'
# output and of FAT images.
if command -v mformat > /dev/null; then
  home=$work/mtools-home image=$work/floppy.img files=$work/floppy-files
  mkdir -p "$home" "$files"
  printf 'MTOOLS_SKIP_CHECK=1\nMTOOLS_NO_VFAT=1\nMTOOLS_LOWER_CASE=0\nMTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\nMTOOLS_DATE_STRING="yyyy-mm-dd"\ndefault_codepage=437\n' \
    > "$home/.mtoolsrc"
  mt() { env -i PATH="$PATH" HOME="$home" TZ=UTC LC_ALL=C.UTF-8 "$@"; }
  cp "$root"/sample/show/* "$files/"
  printf 'x' > "$files/CAFÉ.TXT"
  mkdir "$files/SUB" && cp "$root/sample/show/SHOW.BAT" "$files/SUB/"
  touch -d '1994-03-15 09:44' "$files/SHOW.BAT" "$files/CAFÉ.TXT" "$files/SUB/SHOW.BAT"
  touch -d '1994-03-15 10:30' "$files/SLIDES.TXT" "$files/PRICES.DAT" "$files/SHOW.DFL"
  touch -d '1994-03-15 08:05' "$files/SUB"
  mt mformat -C -f 1440 -v DEMO_DISK -i "$image" ::
  mt mcopy -s -m -i "$image" "$files"/* ::/
  mt mformat -C -f 160 -i "$work/small.img" ::
  mt mcopy -s -m -i "$work/small.img" "$files/SUB" "$files/SHOW.DFL" ::/
  seed fat_image_fuzz floppy < "$image"
  seed fat_image_fuzz small < "$work/small.img"
  mkdir -p "$out/fat_writer_fuzz" && cp "$out/fat_image_fuzz"/* "$out/fat_writer_fuzz/"
  mt mattrib -i "$image" +h ::/SHOW.DFL
  mt mattrib -i "$image" +r ::/PRICES.DAT
  mt mdir -a -i "$image" ::/ | seed mtools_fuzz mdir_root
  mt mdir -a -i "$image" ::/SUB | seed mtools_fuzz mdir_sub
  mt mdir -a -f -i "$image" ::/SUB | seed mtools_fuzz mdir_fast
  mt minfo -i "$image" :: | seed mtools_fuzz minfo
  mt mattrib -i "$image" ::/ ::/SUB ::/SHOW.BAT ::/SHOW.DFL ::/PRICES.DAT ::/SUB/SHOW.BAT | seed mtools_fuzz mattrib
  for file in "$out/mtools_fuzz"/*; do
    [ -s "$file" ] || { echo "make_seeds.sh: mtools gave nothing for $(basename "$file")" >&2; exit 1; }
  done
  mkdir -p "$out/mdir_listing_fuzz" && cp "$out/mtools_fuzz"/mdir_* "$out/mdir_listing_fuzz/"
fi
