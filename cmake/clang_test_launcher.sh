#!/bin/sh
# Compiler launcher that builds a g++ tree's test code with clang, which
# compiles it, with its precompiled headers, in about a third of g++'s time.
# Called as: clang_test_launcher.sh CLANG [ccache] TREE-COMPILER ARGS...
# (CMake puts the tree's compiler after the launchers). The timestamp-free
# precompiled headers stay cacheable.
clang=$1
shift
launcher=
case $1 in
  *ccache) launcher=$1; shift ;;
esac
shift
exec $launcher "$clang" -Xclang -fno-pch-timestamp "$@"
