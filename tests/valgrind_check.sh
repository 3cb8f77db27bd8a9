#!/usr/bin/env bash
# Runs both programs through their main paths and their failures under
# valgrind; fails on any memory error or leak.
set -u
wexlor=$1 quenby=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
check() {  # command...
  valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --error-exitcode=99 "$@" >/dev/null 2>valgrind.txt </dev/null
  if [ $? -eq 99 ]; then
    echo "valgrind found errors in: $*"
    cat valgrind.txt
    failed=1
  fi
}

check "$wexlor"
check "$wexlor" -s -c -d "$examples/tape.raw" missing.raw -x
check "$wexlor" -s -c "$work"
check "$quenby" -from HELLO HELLO.pc
check "$quenby" -to HELLO.pc HELLO.bbc
check "$quenby" -to missing.pc out
check "$quenby" -from NOTES out
check "$quenby" -wrong
cmp -s HELLO HELLO.bbc || { echo "round trip through quenby changed HELLO"; failed=1; }
exit $failed
