#!/usr/bin/env bash
# Makes the S/MIME test certificates and messages in this folder. Run it
# here; the output is committed, so tests do not need the openssl command.
set -euo pipefail
cd "$(dirname "$0")"
days=36500
subj='/CN=Alice Test/O=Example Org/emailAddress=alice@example.com'
cnf=$(mktemp)
trap 'rm -f "$cnf" ca.srl' EXIT
cat > "$cnf" <<'CNF'
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation, keyEncipherment, keyAgreement
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:alice@example.com
[two]
basicConstraints = CA:FALSE
subjectKeyIdentifier = hash
subjectAltName = email:bob@example.com, email:Bob.Other@example.org, email:BOB@example.com
[self]
subjectAltName = email:alice@example.com
CNF

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days \
  -subj '/C=DE/O=Example Org/CN=Example CA' 2>/dev/null
# Alice, RSA, issued by the CA.
openssl req -new -newkey rsa:2048 -nodes -keyout alice_rsa.key -subj "$subj" 2>/dev/null |
  openssl x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
    -extfile "$cnf" -extensions leaf -out alice_rsa.pem 2>/dev/null
# Alice, P-256, self-signed.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout alice_ec.key \
  -out alice_ec.pem -days $days -subj "$subj" -addext subjectAltName=email:alice@example.com 2>/dev/null
# Alice again, RSA, self-signed (chains to no anchor).
openssl req -x509 -newkey rsa:2048 -nodes -keyout alice_self.key -out alice_self.pem -days $days \
  -subj "$subj" -addext subjectAltName=email:alice@example.com 2>/dev/null
# Bob: no e-mail in the subject, three SAN addresses of which two differ in case only.
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout bob.key \
  -subj '/O=Example Org' 2>/dev/null |
  openssl x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
    -extfile "$cnf" -extensions two -out bob.pem 2>/dev/null
# Expired: issued by the CA, validity entirely in the past.
openssl req -new -newkey rsa:2048 -nodes -keyout expired.key -subj "$subj" 2>/dev/null > expired.csr
mkdir -p ca_db && : > ca_db/index && echo 01 > ca_db/serial
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=ca_db/index\nserial=ca_db/serial\nnew_certs_dir=ca_db\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n' > ca_db/cnf
openssl ca -batch -config ca_db/cnf -cert ca.pem -keyfile ca.key -in expired.csr \
  -startdate 20200101000000Z -enddate 20210101000000Z -extfile "$cnf" -extensions leaf \
  -out expired.pem -notext 2>/dev/null
rm -rf ca_db
rm -f expired.csr

# Bundles: PKCS#12 (password "secret"), encrypted PKCS#8 (password "pass8").
openssl pkcs12 -export -in alice_rsa.pem -inkey alice_rsa.key -certfile ca.pem \
  -passout pass:secret -out alice_rsa.p12
openssl pkcs8 -topk8 -in alice_ec.key -v2 aes-256-cbc -passout pass:pass8 -out alice_ec_enc.key
openssl x509 -in alice_rsa.pem -outform DER -out alice_rsa.der

# Old mail: RC2-40 and single DES to Alice's RSA certificate.
printf 'Content-Type: text/plain\r\n\r\nlegacy content\r\n' > legacy.txt
openssl cms -encrypt -provider legacy -provider default -rc2-40 -binary -outform DER \
  -in legacy.txt -out legacy_rc2.p7m alice_rsa.pem
openssl cms -encrypt -provider legacy -provider default -des -binary -outform DER \
  -in legacy.txt -out legacy_des.p7m alice_rsa.pem
