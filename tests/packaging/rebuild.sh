#!/bin/sh
# rebuild.sh SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER CORPUS_DIR
#
# Configures the source tree as a packager would, in WORK_DIR/build:
# CMAKE_BUILD_TYPE=Release and the flags of Debian's dpkg-buildflags (taken
# in the source folder, so that its -ffile-prefix-map maps the source folder
# to "."), warnings as errors left at their default (off); builds it with 6
# jobs and runs its suite. The installation is to go to WORK_DIR/prefix.
set -eu
source_dir=$1 work=$2 generator=$3 compiler=$4 corpus=$5

rm -rf "$work"
mkdir -p "$work"
if command -v dpkg-buildflags >/dev/null; then
  flags="$(cd "$source_dir" && dpkg-buildflags --get CPPFLAGS) $(cd "$source_dir" && dpkg-buildflags --get CXXFLAGS)"
  link_flags=$(cd "$source_dir" && dpkg-buildflags --get LDFLAGS)
  echo "Debian's build flags: $flags; linker: $link_flags"
else
  flags="" link_flags=""
  echo "dpkg-buildflags is not installed (Debian's dpkg-dev): Release with the compiler's own defaults"
fi

cmake -S "$source_dir" -B "$work/build" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" \
  -DDEPLOYR_CORPUS_DIR="$corpus" \
  -DDEPLOYR_BENCH=OFF \
  -DDEPLOYR_BUILD_CHECKS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 6 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
ctest --test-dir "$work/build" -j 6 --output-on-failure
