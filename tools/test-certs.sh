#!/usr/bin/env bash
# Test certificates for the local HTTPS servers of the test suites and the
# local task service: a private test CA and one server certificate signed by
# it, valid for localhost, *.localhost (storage.localhost, ...), 127.0.0.1
# and ::1.
#
#   tools/test-certs.sh [DIR]      # DIR defaults to build/cache/test-certs
#
# Writes, in DIR:
#   ca.pem       the test CA certificate (give it to clients, e.g. VELBROOK_CA_FILE)
#   ca.key       the test CA key
#   server.pem   the server certificate
#   server.key   the server key
# and prints DIR. Idempotent and safe to run concurrently: existing files are
# kept while the certificate still verifies against the CA for another day.
# Never use these files outside tests.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=${1:-$ROOT/build/cache/test-certs}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

valid() {
  [[ -s $DIR/ca.pem && -s $DIR/ca.key && -s $DIR/server.pem && -s $DIR/server.key ]] &&
    openssl verify -CAfile "$DIR/ca.pem" "$DIR/server.pem" >/dev/null 2>&1 &&
    openssl x509 -in "$DIR/server.pem" -noout -checkend 86400 >/dev/null 2>&1
}

exec 9>"$DIR/.lock"
flock -w 60 9
if ! valid; then
  WORK=$(mktemp -d "$DIR/.new.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Velbrook Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
  cat >"$WORK/ext.cnf" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:*.localhost,DNS:storage.localhost,DNS:other.localhost,IP:127.0.0.1,IP:::1
EXT
  openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -days 825 -extfile "$WORK/ext.cnf" -out "$WORK/server.pem" 2>/dev/null
  chmod 600 "$WORK/ca.key" "$WORK/server.key"
  for f in ca.key server.key ca.pem server.pem; do mv -f "$WORK/$f" "$DIR/$f"; done
fi
echo "$DIR"
