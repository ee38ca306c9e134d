#!/usr/bin/env bash
# Fails when the executable imports a DLL that Windows itself does not ship: the
# Windows build links everything else in (libstdc++, winpthreads, zlib, libcurl), so
# the bare .exe runs on any Windows system.
#
#   check_imports.sh OBJDUMP EXE
set -euo pipefail
objdump=$1
exe=$2

system_dlls='^(kernel32|advapi32|bcrypt|crypt32|msvcrt|secur32|shell32|user32|ws2_32)\.dll$'

mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ "${#dlls[@]}" -eq 0 ]; then
  echo "check_imports: $objdump found no imports in $exe" >&2
  exit 1
fi
status=0
for dll in "${dlls[@]}"; do
  if ! [[ "${dll,,}" =~ $system_dlls ]]; then
    echo "check_imports: $exe imports $dll, which is not a system DLL" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "imports: ${dlls[*]}"
exit "$status"
