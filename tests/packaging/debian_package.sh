#!/bin/sh
# debian_package.sh SOURCE_DIR WORK_DIR VERSION JOBS
#
# Builds the Debian package from a copy of the source tree, as a maintainer
# would (dpkg-buildpackage with debian/; the tests are neither built nor
# run there, as the Release build with Debian's flags runs the suite in the
# test beside this one), checks it with lintian (no error), installs it
# into a scratch root and runs what it installed from there: the sample
# disk's starter installs the sample demo, mkdemodisk writes a disk of its
# own that arctest tests and its starter installs, screensvg draws a screen;
# and every manual page shows its synopsis, `man NAME` finding it.
# Exit code 77 (skipped) when Debian's packaging tools are not installed.
set -eu
source_dir=$1 work=$2 version=$3 jobs=$4

# man, without a faketime that the suite may run under: man-db's filters run
# in a seccomp sandbox that refuses the semaphore libfaketime opens.
show_manual() { env -u LD_PRELOAD -u FAKETIME -u FAKETIME_SHARED man "$@"; }

for tool in dpkg-buildpackage dh lintian help2man man dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (debhelper, lintian, help2man, man-db)"
    exit 77
  fi
done

. "$(dirname "$0")/installed_programs.sh"

rm -rf "$work"
tree=$work/deployr-$version
mkdir -p "$tree"
# The tree as it stands, its build folders left out: the files git knows
# (and new ones it does not ignore), else everything but build*/.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -C "$tree" -xf -
else
  (cd "$source_dir" && tar --exclude='./build*' --exclude=./harddisk -cf - .) | tar -C "$tree" -xf -
fi

changelog_version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog is at version $changelog_version, the project at $version: add a changelog entry"

(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
  dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "dpkg-buildpackage failed"; }
deb=$(ls "$work"/deployr_"$version"_*.deb)
changes=$(ls "$work"/deployr_"$version"_*.changes)
echo "built $deb"

# lintian: every error fails; warnings and notes are shown.
if ! lintian --fail-on error --display-info "$changes" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi
cat "$work/lintian.log"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
dpkg-deb -f "$deb" Depends | grep -q 'mtools' || fail "the package does not depend on mtools"

# The package installed into a scratch root.
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin disk=$root/usr/libexec/deployr/disk man1=$root/usr/share/man/man1
programs="starter deployr command mkdemodisk arctest screensvg"
expect_files "$bin/mkdemodisk" "$bin/arctest" "$bin/screensvg" "$disk/starter" "$disk/deployr" "$disk/command" \
  "$disk/DEPLOYR.OVL" "$disk/SHOW.exe" "$disk/zephyr_q.inc" "$disk/auxf/README.TXT" "$root/usr/share/doc/deployr/README.md.gz" \
  "$root/usr/share/doc/deployr/copyright"
for program in $programs; do expect_files "$man1/$program.1.gz"; done

# Each program answers from where the package put it.
for program in "$disk/starter" "$disk/deployr" "$disk/command" "$bin/mkdemodisk" "$bin/arctest" "$bin/screensvg"; do
  [ "$("$program" --version)" = "$(basename "$program") (deployr) $version" ] || fail "$program --version"
done

# The sample install from the installed disk (A:), onto the current folder (C:).
starter "$disk" "$work/harddisk" DOS_SCREEN="$work/harddisk.screen"
expect_files "$work/harddisk/SHOW/SHOW.BAT" "$work/harddisk/SHOW/README.TXT" "$work/harddisk/SHOW.bat" \
  "$disk/zephyr_q.bat"
"$bin/screensvg" "$work/harddisk.screen" "$work/end.svg"
grep -q 'Auxilliary Demo files copied' "$work/end.svg" || fail "screensvg drew no end screen"

# A disk of one's own, with the programs the package installed.
own_disk "$bin" "$work"

# Every manual page: its name, the synopsis from the program's usage.
for program in $programs; do
  page=$(LC_ALL=C MANWIDTH=80 show_manual -P cat -l "$man1/$program.1.gz" 2>&1) || fail "man -l $program.1.gz: $page"
  usage=$("$( [ -x "$bin/$program" ] && echo "$bin" || echo "$disk")/$program" --help | sed -n '1s/^Usage: //p')
  case $page in
    *SYNOPSIS*"$usage"*) ;;
    *) fail "the page of $program lacks the synopsis \"$usage\": $page" ;;
  esac
  case $page in
    *"NAME"*"$program - "*) echo "man -l $program.1.gz: $usage" ;;
    *) fail "the page of $program lacks its name line: $page" ;;
  esac
done
# man finds the pages by name in the installed tree.
LC_ALL=C MANPATH=$root/usr/share/man MANWIDTH=80 show_manual -P cat mkdemodisk 2>&1 | grep -q 'mkdemodisk --name NAME' ||
  fail "man mkdemodisk does not show the page"

rm -rf "$work"
