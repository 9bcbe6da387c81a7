#!/usr/bin/env bash
# install_test.sh BUILD SOURCE CC [CFLAGS...]: installs BUILD under a fresh prefix, moves the
# prefix elsewhere, builds a small C program against it with pkg-config and with the CMake
# package, and runs both inside a fresh device tree with nothing set (the converters found where
# the device keeps them; ICU_DATA, when given, is taken instead), and once outside, where they
# must refuse.
# $KORV_TOOLCHAIN_FILE, when set, is the toolchain file of the CMake package's build.
set -euo pipefail
build=$1 src=$2 cc=$3
shift 3
cflags=("$@")
work=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in lib/libkorv.a lib/libkorv_platform.a include/korv/user.h include/korv/file.h lib/libkorvsmtp.so \
    bin/updater bin/korv-flashls bin/korv-flashcp bin/korv-rollback lib/pkgconfig/korv.pc lib/cmake/korv/korvConfig.cmake; do
  [ -e "$work/prefix/$f" ] || fail "the install lacks $f"
done
ls "$work"/prefix/share/korv/icudata/icudt*/korv_win_greek.cnv >/dev/null || fail "the install lacks the converters"

# The pkg-config file finds its prefix from where it lies.
mv "$work/prefix" "$work/moved"
pc=$work/moved/lib/pkgconfig
icudata=$(PKG_CONFIG_PATH=$pc pkg-config --variable=icudatadir korv)
[ "$(cd "$icudata" && pwd)" = "$work/moved/share/korv/icudata" ] || fail "icudatadir is $icudata"
# shellcheck disable=SC2046 # pkg-config's words are the flags
"$cc" "${cflags[@]}" -o "$work/by-pkg-config" "$src/tests/install/device_program.c" \
  $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs korv)

cmake_flags=(-DCMAKE_PREFIX_PATH="$work/moved" -DCMAKE_C_COMPILER="$cc")
[ -z "${KORV_TOOLCHAIN_FILE:-}" ] || cmake_flags+=(-DCMAKE_TOOLCHAIN_FILE="$KORV_TOOLCHAIN_FILE")
if ((${#cflags[@]})); then
  cmake_flags+=(-DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${cflags[*]}")
fi
cmake -S "$src/tests/install/cmake_program" -B "$work/cmake-build" "${cmake_flags[@]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
cp "$work/cmake-build/device_program" "$work/by-cmake"

for prog in by-pkg-config by-cmake; do
  out=$(env -u ICU_DATA "$build/bin/korv-sandbox" --fresh --bind-ro "$work" -- \
    "/.korvsim/host$work/$prog" </dev/null 2>&1) || fail "$prog in a device tree: $out"
  [ "$out" = ok ] || fail "$prog in a device tree printed: $out"
  # ICU_DATA still decides: the installed folder converts, one without the converters does not.
  out=$(ICU_DATA=$icudata "$build/bin/korv-sandbox" --fresh --bind-ro "$work" -- \
    "/.korvsim/host$work/$prog" </dev/null 2>&1) || fail "$prog with ICU_DATA of the install: $out"
  if out=$(ICU_DATA=$work/moved/lib "$build/bin/korv-sandbox" --fresh --bind-ro "$work" -- \
    "/.korvsim/host$work/$prog" </dev/null 2>&1); then
    fail "$prog converted with ICU_DATA of a folder without the converters: $out"
  fi
  case $out in
    *"code page conversion gave -1"*) ;;
    *) fail "$prog with ICU_DATA of a folder without the converters said: $out" ;;
  esac
  if out=$("$work/$prog" </dev/null 2>&1); then
    fail "$prog ran outside a device tree: $out"
  fi
  case $out in
    *"refusing to run outside the device sandbox"*) ;;
    *) fail "$prog outside a device tree said: $out" ;;
  esac
done
echo "ok: the installed library builds a device program"
