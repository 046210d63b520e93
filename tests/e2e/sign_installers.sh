#!/usr/bin/env bash
# Signing as a vendor does it, before the end-to-end tests install the results: builds an
# installer of the sample product, signs it with a throwaway certificate (openssl,
# osslsigncode), and checks that osslsigncode accepts it and mksetup tests it clean. Then flips
# one payload byte of the signed file: osslsigncode must reject that copy and mksetup call it
# damaged. Leaves Unsigned.exe, Signed.exe and SignedDamaged.exe in OUT for the dialog tests.
#
# usage: sign_installers.sh WINE_RUN MKSETUP_EXE SETUP_STUB SAMPLE_FOLDER OUT
set -euo pipefail
wine_run=$1 mksetup=$2 stub=$3 sample=$4 out=$5
fail() { echo "sign_installers: $*" >&2; exit 1; }
win() { echo "Z:$1"; }   # the root file system is drive Z: under wine

rm -rf "$out"
mkdir -p "$out"
export SOURCE_DATE_EPOCH=1268641820
"$wine_run" "$mksetup" build "$(win "$sample")" -o "$(win "$out/Unsigned.exe")" --stub "$(win "$stub")" \
  || fail "mksetup build failed"
[ -s "$out/Unsigned.exe" ] || fail "no installer was made"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestrune throwaway test signer" \
  -keyout "$out/key.pem" -out "$out/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
osslsigncode sign -certs "$out/cert.pem" -key "$out/key.pem" -n "Kestrune Setup" -h sha256 \
  -in "$out/Unsigned.exe" -out "$out/Signed.exe" >/dev/null || fail "osslsigncode sign failed"
osslsigncode verify -in "$out/Signed.exe" -CAfile "$out/cert.pem" >"$out/verify.log" 2>&1 \
  || { cat "$out/verify.log" >&2; fail "osslsigncode verify rejects the signed installer"; }

test_out=$("$wine_run" "$mksetup" test "$(win "$out/Signed.exe")") || { echo "$test_out" >&2; fail "mksetup test fails the signed installer"; }
echo "$test_out"
grep -q "whole archive: checked" <<<"$test_out" || fail "mksetup test did not check the whole archive"
grep -q "signature: Authenticode" <<<"$test_out" || fail "mksetup test did not report the signature"

# One payload byte, in the middle of the archive (far from the stub and the signature).
stub_size=$(stat -c %s "$stub")
unsigned_size=$(stat -c %s "$out/Unsigned.exe")
offset=$(( stub_size + (unsigned_size - stub_size) / 2 ))
cp "$out/Signed.exe" "$out/SignedDamaged.exe"
python3 - "$out/SignedDamaged.exe" "$offset" <<'EOF'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    b = f.read(1)
    f.seek(at)
    f.write(bytes([b[0] ^ 0x10]))
EOF
if osslsigncode verify -in "$out/SignedDamaged.exe" -CAfile "$out/cert.pem" >"$out/verify-damaged.log" 2>&1; then
  fail "osslsigncode verify accepts the installer with a flipped byte"
fi
if damaged_out=$("$wine_run" "$mksetup" test "$(win "$out/SignedDamaged.exe")"); then
  fail "mksetup test passes the installer with a flipped byte"
fi
grep -q "whole archive: damaged" <<<"$damaged_out" || { echo "$damaged_out" >&2; fail "mksetup test did not call it damaged"; }
# One byte of the program image (the DOS stub's text), which the record covers too.
cp "$out/Signed.exe" "$out/SignedImageDamaged.exe"
printf '\x54' | dd of="$out/SignedImageDamaged.exe" bs=1 seek=$((0x50)) conv=notrunc status=none
if image_out=$("$wine_run" "$mksetup" test "$(win "$out/SignedImageDamaged.exe")"); then
  fail "mksetup test passes the signed installer with a flipped image byte"
fi
grep -q "whole archive: damaged" <<<"$image_out" || { echo "$image_out" >&2; fail "mksetup test did not call the image flip damage"; }
echo "sign_installers: signed installer verified and tested; the damaged copies rejected"
