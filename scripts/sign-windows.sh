#!/usr/bin/env bash
# Signs Windows executables, DLLs and MSI packages in place with Authenticode (osslsigncode):
#   scripts/sign-windows.sh FILE...
# The certificate comes from the environment:
#   WINDOWS_SIGN_CERT       the certificate: a PKCS#12 file (.pfx/.p12, key inside) or a
#                           PEM/DER certificate chain with WINDOWS_SIGN_KEY beside it
#   WINDOWS_SIGN_KEY        the private key (PEM, DER or PVK), unless in the PKCS#12 file
#   WINDOWS_SIGN_PASS_FILE  a file holding the password of the key or of the PKCS#12 file
#   WINDOWS_SIGN_PASS       the password itself (written to a private file for osslsigncode,
#                           never put on its command line, where other users could read it)
#   WINDOWS_SIGN_TIMESTAMP  an RFC 3161 time-stamp server URL (optional; without one the
#                           signature stops verifying when the certificate expires)
#   WINDOWS_SIGN_NAME, WINDOWS_SIGN_URL  the description and link shown by Windows
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
: "${WINDOWS_SIGN_CERT:?WINDOWS_SIGN_CERT names the signing certificate}"
[ -f "$WINDOWS_SIGN_CERT" ] || { echo "$0: no certificate at $WINDOWS_SIGN_CERT" >&2; exit 2; }
command -v osslsigncode >/dev/null || { echo "$0: osslsigncode is not installed" >&2; exit 2; }

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
opts=(-h sha256 -n "${WINDOWS_SIGN_NAME:-Corvella}" -i "${WINDOWS_SIGN_URL:-https://corvella.app}")
case "${WINDOWS_SIGN_CERT,,}" in
  *.pfx|*.p12) opts+=(-pkcs12 "$WINDOWS_SIGN_CERT") ;;
  *)
    : "${WINDOWS_SIGN_KEY:?WINDOWS_SIGN_KEY names the private key of WINDOWS_SIGN_CERT}"
    opts+=(-certs "$WINDOWS_SIGN_CERT" -key "$WINDOWS_SIGN_KEY") ;;
esac
if [ -n "${WINDOWS_SIGN_PASS_FILE:-}" ]; then
  opts+=(-readpass "$WINDOWS_SIGN_PASS_FILE")
elif [ -n "${WINDOWS_SIGN_PASS:-}" ]; then
  (umask 077; printf '%s' "$WINDOWS_SIGN_PASS" >"$work/pass")
  opts+=(-readpass "$work/pass")
fi
[ -n "${WINDOWS_SIGN_TIMESTAMP:-}" ] && opts+=(-ts "$WINDOWS_SIGN_TIMESTAMP")

for file in "$@"; do
  # osslsigncode writes a new file; the signed one replaces the original only when whole.
  osslsigncode sign "${opts[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; echo "$0: signing $file failed" >&2; exit 1; }
  cat "$work/signed" >"$file"
  rm -f "$work/signed"
done
