#!/usr/bin/env bash
# Produces the kKats table of provider_kat_test.cpp with tools that share no
# code with ours: openssl (ciphers, MD4/MD5/SHA-1; legacy provider) and perl's
# Digest::MD2 (Debian libdigest-md2-perl; openssl 3 has no MD2).
# Key rule: a key of n bytes is the first n bytes of the password hash h when
# h has at least n bytes (RC2, RC4 16, DES 8, Triple DES 112 16 under every
# hash); a longer key (Triple DES, 24) is the first n bytes of
# hash(64 x 0x36 XOR h) || hash(64 x 0x5C XOR h). Zero IV, PKCS#5 padding.
# Prints one C++ table row per hash and cipher, in the order of the table.
set -euo pipefail
PW_HEX=546f7669e95365637265742031  # "Tovi" 0xE9 "Secret 1"
PT='The quick brown fox jumps over the lazy dog'
LEG=(-provider legacy -provider default)

hash_hex() {  # $1 = md2|md4|md5|sha1, stdin = data; prints hex digest
  if [ "$1" = md2 ]; then perl -MDigest::MD2=md2_hex -e 'local $/; binmode STDIN; print md2_hex(<STDIN>)'
  else openssl dgst -"$1" -binary "${LEG[@]}" | xxd -p -c 256; fi
}
key_hex() {  # $1 = hash, $2 = hash hex, $3 = key bytes; prints the key hex
  local h=$2 n=$3 out=""
  if [ $(( ${#h} / 2 )) -ge "$n" ]; then echo "${h:0:$((2 * n))}"; return; fi
  for c in 36 5c; do
    out+=$(python3 -c "import sys;h=bytes.fromhex('$h');b=bytes([0x$c]*64);sys.stdout.buffer.write(bytes(x^y for x,y in zip(b,h+bytes(64-len(h)))))" | hash_hex "$1")
  done
  echo "${out:0:$((2 * n))}"
}
enc() {  # $1 = openssl cipher, $2 = key hex
  local iv=(-iv 0000000000000000); [ "$1" = rc4 ] && iv=()
  printf '%s' "$PT" | openssl enc -"$1" -K "$2" "${iv[@]}" "${LEG[@]}" | xxd -p -c 256
}
# cipher index: 0 RC2, 1 RC4, 2 DES, 3 Triple DES, 4 Triple DES 112
ciphers=(rc2-cbc rc4 des-cbc des-ede3-cbc des-ede-cbc)
keylen=(16 16 8 24 16)
hi=0
for h in md2 md4 md5 sha1; do
  H=$(printf '%s' "$PW_HEX" | xxd -r -p | hash_hex $h)
  for ci in 0 1 2 3 4; do
    echo "    {$hi, $ci, \"$(enc "${ciphers[$ci]}" "$(key_hex $h "$H" "${keylen[$ci]}")")\"},"
  done
  hi=$((hi + 1))
done
