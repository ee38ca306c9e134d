#!/usr/bin/env bash
# Authenticode-signs a Windows executable or installer with osslsigncode (SHA-256), or,
# when no certificate is given, copies it unsigned.
#
#   sign.sh IN OUT PFX PASSWORD_FILE [TIMESTAMP_URL]
#
# PFX is a PKCS#12 file holding the code-signing certificate, its key and its chain;
# PASSWORD_FILE holds its password. An empty PFX means "do not sign".
set -euo pipefail
in=$1 out=$2 pfx=${3:-} password_file=${4:-} timestamp_url=${5:-}

if [ -z "$pfx" ]; then
  cp "$in" "$out"
  exit 0
fi
[ -r "$pfx" ] || { echo "sign.sh: cannot read the certificate $pfx" >&2; exit 1; }
[ -r "$password_file" ] || { echo "sign.sh: cannot read the password file '$password_file'" >&2; exit 1; }

args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256
      -n "Brindle Cove CLI" -i https://brindlecove.com/cli)
# A timestamp keeps the signature valid after the certificate expires.
[ -n "$timestamp_url" ] && args+=(-ts "$timestamp_url")
# The signing time is part of what is signed; a release build fixes it.
[ -n "${SOURCE_DATE_EPOCH:-}" ] && args+=(-time "$SOURCE_DATE_EPOCH")
rm -f "$out.tmp"
osslsigncode "${args[@]}" -in "$in" -out "$out.tmp" >/dev/null
mv "$out.tmp" "$out"
