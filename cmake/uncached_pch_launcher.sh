#!/bin/sh
# Compiler launcher for clang trees: compiles through the cache, except a
# precompiled header, in which clang records the header's absolute path;
# the cache maps build folders onto each other and would hand one tree's
# header to another tree. Called as: uncached_pch_launcher.sh ccache ARGS...
launcher=$1
shift
for arg in "$@"; do
  case $arg in
    *.gch|*.pch) exec "$@" ;;
  esac
done
exec "$launcher" "$@"
