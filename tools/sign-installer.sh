#!/usr/bin/env bash
# Signs an installer for the client's update check.
#   tools/sign-installer.sh CERT KEY VERSION IN OUT
# OUT is the signed content followed by a detached DER CMS signature over it
# (made with CERT and KEY), the signature's length as a little-endian 32-bit
# number and the 8 bytes "VEMBASIG". The signed content is IN, VERSION (the
# version the installer installs, "major.minor.build"), VERSION's length as a
# little-endian 32-bit number and the 8 bytes "VEMBAVER": the version is
# signed with the program, so an older installer cannot pass for a newer one.
# CERT may hold the intermediate certificates after the signer's own; they
# are carried in the signature.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 CERT KEY VERSION IN OUT" >&2
  exit 2
fi
cert=$1 key=$2 version=$3 in=$4 out=$5
if ! [[ $version =~ ^[0-9]{1,9}\.[0-9]{1,9}\.([0-9]{1,9}|DEV)$ ]]; then
  echo "$0: '$version' is not a version (major.minor.build)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A number as 4 bytes, least significant first.
le32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}

{
  cat "$in"
  printf '%s' "$version"
  le32 ${#version}
  printf 'VEMBAVER'
} > "$work/content"

# Every certificate after the first goes along as an intermediate.
awk -v dir="$work" '/-----BEGIN CERTIFICATE-----/ { n++ } n > 1 { print > (dir "/chain.pem") }' "$cert"
extra=()
[ ! -s "$work/chain.pem" ] || extra=(-certfile "$work/chain.pem")

openssl cms -sign -binary -outform DER -in "$work/content" -signer "$cert" -inkey "$key" \
  "${extra[@]}" -out "$work/signature.der"
size=$(stat -c %s "$work/signature.der")
{
  cat "$work/content" "$work/signature.der"
  le32 "$size"
  printf 'VEMBASIG'
} > "$work/signed"
mv -f "$work/signed" "$out"
