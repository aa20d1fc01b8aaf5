#!/usr/bin/env bash
# Produces the known-answer constants of cipher_kat_test.cpp with tools that
# share no code with ours: openssl (ciphers, MD4/MD5/SHA-1) and perl's
# Digest::MD2 (Debian libdigest-md2-perl; openssl 3 has no MD2).
# Key = first n bytes of the password hash; Triple DES keys come from
# hash(0x36-pad XOR h) || hash(0x5C-pad XOR h). Zero IV, PKCS#5 padding.
set -euo pipefail
PW_HEX=546f7669e95365637265742031  # "Tovi" 0xE9 "Secret 1"
PT='The quick brown fox jumps over the lazy dog'
LEG=(-provider legacy -provider default)

hash_hex() {  # $1 = md2|md4|md5|sha1, stdin = data; prints hex digest
  if [ "$1" = md2 ]; then perl -MDigest::MD2=md2_hex -e 'local $/; binmode STDIN; print md2_hex(<STDIN>)'
  else openssl dgst -"$1" -binary "${LEG[@]}" | xxd -p -c 256; fi
}
expand_hex() {  # $1 = hash, $2 = hash hex; prints both padded digests, concatenated
  local h=$2 out=""
  for c in 36 5c; do
    out+=$(python3 -c "import sys;h=bytes.fromhex('$h');b=bytes([0x$c]*64);sys.stdout.buffer.write(bytes(x^y for x,y in zip(b,h+bytes(64-len(h)))))" | hash_hex "$1")
  done
  echo "$out"
}
enc() {  # $1 = openssl cipher, $2 = key hex
  local iv=(-iv 0000000000000000); [ "$1" = rc4 ] && iv=()
  printf '%s' "$PT" | openssl enc -"$1" -K "$2" "${iv[@]}" "${LEG[@]}" | xxd -p -c 256
}
for h in md2 md4 md5 sha1; do
  H=$(echo -n "$PW_HEX" | xxd -r -p | hash_hex $h)
  X=$(expand_hex $h "$H")
  echo "$h hash=$H"
  echo "  rc2     $(enc rc2-cbc "${H:0:32}")"
  echo "  rc4     $(enc rc4 "${H:0:32}")"
  echo "  des     $(enc des-cbc "${H:0:16}")"
  echo "  3des    $(enc des-ede3-cbc "${X:0:48}")"
  echo "  3des112 $(enc des-ede-cbc "${X:0:32}")"
done
