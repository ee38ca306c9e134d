#!/usr/bin/env bash
# Authenticode signing (packaging/windows/sign.sh) with a throwaway CA and code-signing
# certificate made here by openssl: osslsigncode verify accepts the signed executable
# and MSI against that CA, and rejects each once a byte of it changed after signing.
# Without a certificate, sign.sh leaves the file as it was.
#
#   signing_test.sh EXE MSI
set -euo pipefail
exe=$1
msi=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sign=$root/packaging/windows/sign.sh

fail() {
  echo "signing_test: $*" >&2
  exit 1
}
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Throwaway Test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Brindle Cove Test Signer" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
echo 'correct horse battery staple' >password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout file:password -out signer.pfx

verify() {
  osslsigncode verify -CAfile ca.pem -in "$1" >verify.log 2>&1
}
# Flips one byte well inside the signed contents (past the headers, before the signature).
tamper() {
  cp "$1" "$2"
  local offset=$(($(stat -c %s "$2") / 3))
  local byte
  byte=$(od -An -tu1 -j "$offset" -N1 "$2" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
}

for file in "$exe" "$msi"; do
  name=$(basename "$file")
  bash "$sign" "$file" "unsigned-$name" "" ""
  cmp -s "$file" "unsigned-$name" || fail "without a certificate, $name was changed"

  bash "$sign" "$file" "signed-$name" signer.pfx password
  verify "signed-$name" || fail "the signature of $name does not verify: $(cat verify.log)"
  grep -q 'Brindle Cove Test Signer' verify.log || fail "$name is not signed by the test signer"
  grep -q 'Message digest algorithm *: SHA256' verify.log ||
    fail "$name's signature does not use SHA-256: $(cat verify.log)"

  tamper "signed-$name" "tampered-$name"
  if verify "tampered-$name"; then fail "a changed $name still verifies"; fi
  grep -q MISMATCH verify.log || fail "a changed $name was refused for another reason: $(cat verify.log)"
  echo "signing_test: $name signed, verified, and refused once changed"
done
