#!/bin/sh
# Compiler launcher that builds a g++ tree's test code with clang, which
# compiles it, with its precompiled headers, in about a third of g++'s time.
# Called as: clang_test_launcher.sh CLANG [ccache] TREE-COMPILER ARGS...
# (CMake puts the tree's compiler after the launchers).
# A precompiled header is never taken from the cache: clang records the
# header's absolute path in it, and the cache (which maps build folders
# onto each other) would hand one tree's header to another tree. Its old
# file goes first: the tree's compiler flags name the header with
# -include, and clang would build the new one on top of the old.
clang=$1
shift
launcher=
case $1 in
  *ccache) launcher=$1; shift ;;
esac
shift
output=
previous=
for arg in "$@"; do
  [ "$previous" = -o ] && output=$arg
  previous=$arg
done
case $output in
  *.gch|*.pch) launcher=; rm -f "$output" ;;
esac
exec $launcher "$clang" -Xclang -fno-pch-timestamp "$@"
