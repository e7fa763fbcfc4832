#!/usr/bin/env bash
# The shared library is built hardened: bound at load (BIND_NOW, read-only relocations),
# with a versioned SONAME, the stack protector, and (fortified builds) checked libc calls.
# Usage: hardening_check.sh <libvolmex.so> <ON|OFF: fortified build>
set -u
lib=$1
fortify=${2:-OFF}
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi; }
dyn=$(readelf -d "$lib")
check "BIND_NOW" 'grep -Eq "BIND_NOW|FLAGS_1.*NOW" <<<"$dyn"'
check "SONAME libvolmex.so.<n>" 'grep -Eq "SONAME.*\[libvolmex\.so\.[0-9]+\]" <<<"$dyn"'
check "GNU_RELRO" 'readelf -lW "$lib" | grep -q GNU_RELRO'
syms=$(readelf -sW --dyn-syms "$lib")
check "__stack_chk_fail" 'grep -q "__stack_chk_fail" <<<"$syms"'
if [ "$fortify" = ON ]; then
  check "__*_chk calls" 'grep -Eq "__[a-z]+_chk@" <<<"$syms"'
fi
exit $fail
