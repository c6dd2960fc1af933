#!/bin/sh
# Installs the build tree into a temporary prefix, checks the installed
# libraries (versioned SONAMEs, no path of the build tree), and builds and
# runs a small C host against the prefix with pkg-config alone.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC PKG_CONFIG READELF
set -eu
# The tools under test come by absolute path; the shell's own helpers
# (mktemp, ls, grep) are the system's.
export PATH="/usr/bin:/bin${PATH:+:$PATH}"
build=$1 source=$2 cmake=$3 cc=$4 pkgconfig=$5 readelf=$6
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qelinstall.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for lib in QELproxy QELsdk QELdyndebug; do
  file=$(ls "$prefix"/lib*/lib$lib.so.1.* 2>/dev/null | head -n 1)
  [ -n "$file" ] || fail "lib$lib.so.1.* not installed"
  dynamic=$("$readelf" -d "$file")
  echo "$dynamic" | grep -q "Library soname: \[lib$lib.so.1\]" || fail "lib$lib: SONAME is not lib$lib.so.1"
  case "$dynamic" in
    *"$build"*|*"$source"*) fail "lib$lib names the build tree: $dynamic" ;;
  esac
done
# libQELproxy finds libQELsdk beside itself.
"$readelf" -d "$prefix"/lib*/libQELproxy.so.1 | grep -q 'R.*PATH.*\[\$ORIGIN\]' ||
  fail "libQELproxy does not look for libQELsdk in its own folder"
[ -f "$prefix/include/QELproxy/QELproxy.h" ] || fail "headers not installed"

libdir=$(dirname "$(ls "$prefix"/lib*/libQELproxy.so.1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$("$pkgconfig" --cflags --libs QELproxy QELdyndebug) || fail "pkg-config does not know the libraries"
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$prefix/host" "$source/tests/install/host.c" $flags \
  -Wl,-rpath,"$libdir" || fail "the host does not build"
"$prefix/host"

# The desktop programs: the plug-in finds the plug-in host one folder up,
# and nothing installed names the build tree.
plugin=$(ls "$prefix"/lib*/QELcontext/QELcontext.so 2>/dev/null | head -n 1)
[ -n "$plugin" ] || fail "the plug-in QELcontext is not installed"
"$readelf" -d "$plugin" | grep -q 'R.*PATH.*\[\$ORIGIN/\.\.\]' || fail "QELcontext does not look for the plug-in host one folder up"
[ -f "$(dirname "$plugin")/../libQELpluginhost.so.1" ] || fail "libQELpluginhost.so.1 is not beside the libraries"
for program in "$prefix"/bin/QELshredder "$prefix"/bin/installcheck "$plugin"; do
  [ -f "$program" ] || fail "$program is not installed"
  case "$("$readelf" -d "$program")" in
    *"$build"*|*"$source"*) fail "$program names the build tree" ;;
  esac
done
