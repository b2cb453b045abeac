#!/bin/sh
# Compiler launcher of KORVEX_WERROR: runs the compile it is given (through
# the compiler cache, when there is one) and fails it when the compiler
# warned, removing the object so that the next build compiles it again. The
# compile command stays the same with the option on or off, so the cache
# serves both; a cached compile replays its warnings and fails as well.
log=$(mktemp) || exit 1
"$@" 2>"$log"
status=$?
cat "$log" >&2
if [ "$status" -eq 0 ] && grep -q 'warning:' "$log"; then
  echo "error: compiler warnings are errors in this build (KORVEX_WERROR)" >&2
  object=
  previous=
  for argument in "$@"; do
    [ "$previous" = "-o" ] && object=$argument
    previous=$argument
  done
  [ -n "$object" ] && rm -f "$object"
  status=1
fi
rm -f "$log"
exit "$status"
