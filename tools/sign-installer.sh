#!/usr/bin/env bash
# Signs an installer for the client's update check.
#   tools/sign-installer.sh CERT KEY IN OUT
# OUT is IN followed by a detached DER CMS signature over IN (made with CERT
# and KEY), the signature's length as a little-endian 32-bit number and the
# 8 bytes "VEMBASIG". CERT may hold the intermediate certificates after the
# signer's own; they are carried in the signature.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 CERT KEY IN OUT" >&2
  exit 2
fi
cert=$1 key=$2 in=$3 out=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every certificate after the first goes along as an intermediate.
awk -v dir="$work" '/-----BEGIN CERTIFICATE-----/ { n++ } n > 1 { print > (dir "/chain.pem") }' "$cert"
extra=()
[ ! -s "$work/chain.pem" ] || extra=(-certfile "$work/chain.pem")

openssl cms -sign -binary -outform DER -in "$in" -signer "$cert" -inkey "$key" "${extra[@]}" \
  -out "$work/signature.der"
size=$(stat -c %s "$work/signature.der")
{
  cat "$in" "$work/signature.der"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
    $(((size >> 16) & 255)) $(((size >> 24) & 255)))"
  printf 'VEMBASIG'
} > "$work/signed"
mv -f "$work/signed" "$out"
