#!/bin/bash
# Times a whole CI run as a new machine would see it: .ci/run from a fresh
# clone of HEAD, pinned to two cores, with an empty compiler cache (or the
# shared one with --warm). Prints the stage table that .ci/run ends with.
#   tools/ci_time.sh [--warm] [--cores LIST]
set -euo pipefail
cores=0,1 warm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --warm) warm=1 ;;
    --cores) cores=$2; shift ;;
    *) echo "usage: ./dev ci-time [--warm] [--cores LIST]" >&2; exit 2 ;;
  esac
  shift
done
source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(mktemp -d)
log=$work/ci.log
git clone -q "$source_dir" "$work/clone"
[ "$warm" -eq 1 ] || export CCACHE_DISABLE=1
echo "ci-time: cores $cores, compiler cache $([ "$warm" -eq 1 ] && echo warm || echo off), log $log"
status=0
JOBS=$(taskset -c "$cores" nproc) taskset -c "$cores" "$work/clone/.ci/run" >"$log" 2>&1 || status=$?
sed -n '/^== stage times/,$p' "$log"
echo "ci-time: .ci/run exited $status; the clone stays in $work/clone"
exit $status
