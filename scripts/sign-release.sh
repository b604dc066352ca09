#!/usr/bin/env bash
# Signs a release file for the self-update with the publisher's Ed25519 key.
#
#   sign-release.sh keygen <private-key.pem>
#       makes a new key pair (the private key readable by its owner only) and prints the
#       public key for the "UpdatePublicKey" setting (MTRK_UPDATE_PUBLIC_KEY at build
#       time, or the "Services" section of mtrkorvane.conf)
#   sign-release.sh sign <private-key.pem> <file>
#       writes <file>.sig (the raw 64-byte signature), checks it, and prints the
#       public key; publish the .sig beside the file on the update server
#   sign-release.sh pubkey <private-key.pem>
#       prints the public key only
#
# The public key is printed as base64 of its raw 32 bytes.
set -euo pipefail

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

public_key() {
  # An Ed25519 SubjectPublicKeyInfo is 44 bytes: a fixed 12-byte head, then the raw key.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w 0
  echo
}

[ $# -ge 2 ] || usage
mode=$1
key=$2

case $mode in
  keygen)
    [ $# -eq 2 ] || usage
    if [ -e "$key" ]; then
      echo "$key already exists; not overwritten" >&2
      exit 1
    fi
    tmp="$key.new.$$"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$tmp")
    mv "$tmp" "$key"
    echo "Private key: $key (keep it secret, never publish it)" >&2
    public_key "$key"
    ;;
  sign)
    [ $# -eq 3 ] || usage
    file=$3
    [ -f "$file" ] || { echo "No such file: $file" >&2; exit 1; }
    tmp="$file.sig.new.$$"
    trap 'rm -f "$tmp" "$tmp.pub"' EXIT
    openssl pkeyutl -sign -rawin -inkey "$key" -in "$file" -out "$tmp"
    openssl pkey -in "$key" -pubout -out "$tmp.pub"
    openssl pkeyutl -verify -rawin -pubin -inkey "$tmp.pub" -in "$file" -sigfile "$tmp" >/dev/null
    mv "$tmp" "$file.sig"
    echo "Signature: $file.sig" >&2
    public_key "$key"
    ;;
  pubkey)
    [ $# -eq 2 ] || usage
    public_key "$key"
    ;;
  *)
    usage
    ;;
esac
