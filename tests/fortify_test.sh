#!/usr/bin/env bash
# The hardened build takes the packager's level of fortification where CXXFLAGS gives one, and
# its own (2) where none is given: each case configures the project afresh with the project's
# warnings as errors, compiles one source file, and reads the level from the compile line.
# Usage: fortify_test.sh SOURCE-DIRECTORY C++-COMPILER
set -u
source=$1 compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# case CXXFLAGS EXPECTED: EXPECTED is the one -D_FORTIFY_SOURCE the compile line must hold.
case_of() {
  local flags=$1 expected=$2 build=$work/$RANDOM$RANDOM got
  if ! CXXFLAGS=$flags cmake -S "$source" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
       -DCMAKE_BUILD_TYPE=Release -DREWHEN_HARDEN=ON -DREWHEN_BUILD_TESTS=OFF \
       -DREWHEN_WARNINGS_AS_ERRORS=ON >"$build.log" 2>&1; then
    echo "FAIL: CXXFLAGS='$flags': configuring failed"; tail -n 5 "$build.log"; failed=1; return
  fi
  if ! cmake --build "$build" --target CMakeFiles/rewhen_core.dir/src/stamp/keyword.cpp.o \
       >>"$build.log" 2>&1; then
    echo "FAIL: CXXFLAGS='$flags': the compile failed"; grep -m 3 -e error "$build.log"; failed=1
    return
  fi
  got=$(grep -o -e '-D_FORTIFY_SOURCE=[0-9]*' "$build/compile_commands.json" | sort -u | tr '\n' ' ')
  [ "$got" = "$expected " ] ||
    { echo "FAIL: CXXFLAGS='$flags': the compile lines define '$got', not '$expected'"; failed=1; }
}
# A level given in CFLAGS alone is the C preloads' (the tests' only C), the project's own the
# C++ sources'.
c_case() {
  local build=$work/c$RANDOM got
  if ! CFLAGS='-O2 -D_FORTIFY_SOURCE=3' cmake -S "$source" -B "$build" -G Ninja \
       -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release -DREWHEN_HARDEN=ON \
       -DREWHEN_WARNINGS_AS_ERRORS=ON >"$build.log" 2>&1; then
    echo "FAIL: CFLAGS alone: configuring failed"; tail -n 5 "$build.log"; failed=1; return
  fi
  if ! cmake --build "$build" --target tests/CMakeFiles/fail_step.dir/fail_step.c.o \
       >>"$build.log" 2>&1; then
    echo "FAIL: CFLAGS alone: the C preload's compile failed"; grep -m 3 -e error "$build.log"
    failed=1; return
  fi
  got=$(grep -e 'fail_step.c"' -e 'fail_step\.c ' "$build/compile_commands.json" |
        grep -o -e '-D_FORTIFY_SOURCE=[0-9]*' | sort -u | tr '\n' ' ')
  [ "$got" = "-D_FORTIFY_SOURCE=3 " ] ||
    { echo "FAIL: CFLAGS alone: the C compile line defines '$got'"; failed=1; }
}
case_of '' -D_FORTIFY_SOURCE=2
case_of '-O2 -D_FORTIFY_SOURCE=3' -D_FORTIFY_SOURCE=3
case_of '-O2 -Wp,-D_FORTIFY_SOURCE=3' -D_FORTIFY_SOURCE=3
case_of '-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=1' -D_FORTIFY_SOURCE=1
c_case
[ "$failed" = 0 ] && echo "fortification: the packager's level where one is given, else 2"
exit "$failed"
