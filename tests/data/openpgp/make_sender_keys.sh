#!/usr/bin/env bash
# Makes the OpenPGP keys and signed texts of the mail library's sender tests
# with gpg: senders.pub.asc (the keys the sender check and the From line are
# matched against), signers.pub.asc (a key that signs with a subkey, and the
# look-alike) and the clear-signed texts signed-by-*.asc. Run it here; the
# output is committed, so the tests do not need gpg.
set -euo pipefail
cd "$(dirname "$0")"

senders=$(mktemp -d "${TMPDIR:-/tmp}/qg.XXXXXX")
signers=$(mktemp -d "${TMPDIR:-/tmp}/qg.XXXXXX")
trap 'for h in "$senders" "$signers"; do gpgconf --homedir "$h" --kill all; rm -rf "$h"; done' EXIT

g() { local home=$1; shift; gpg --homedir "$home" --batch --quiet --pinentry-mode loopback --passphrase '' "$@"; }

# The fingerprint of the key whose primary user ID is $2.
fingerprint() { g "$1" --with-colons --list-keys "=$2" | awk -F: '$1 == "fpr" { print $10; exit }'; }

# An Ed25519 signing key with the user IDs in order (the first is primary).
key() {
  local home=$1 primary=$2; shift 2
  g "$home" --quick-gen-key "$primary" ed25519 sign never
  local fpr; fpr=$(fingerprint "$home" "$primary")
  for uid in "$@"; do g "$home" --quick-add-uid "$fpr" "$uid"; done
  echo "$fpr"
}

key "$senders" 'Evil Alice <evilalice@example.com>' >/dev/null
key "$senders" 'Bob Builder <bob@other.org>' 'Alice Example <alice@example.com>' >/dev/null
key "$senders" 'Alice Smith <CN=Alice Smith/O=Acme@acme.com>' >/dev/null
key "$senders" 'Alice Local <alice>' >/dev/null
key "$senders" 'Carol <carol@sub.example.com>' >/dev/null
key "$senders" 'Dash <alice-@example.com>' 'Nameless <alice@example.co>' >/dev/null
key "$senders" $'J\xc3\xb6rg <j\xc3\xb6rg@example.com>' >/dev/null
g "$senders" --armor --export > senders.pub.asc

# The same look-alike, and Alice with a signing subkey.
g "$senders" --export-secret-keys '=Evil Alice <evilalice@example.com>' | g "$signers" --import
alice=$(key "$signers" 'Bob Builder <bob@other.org>' 'Alice Example <alice@example.com>')
g "$signers" --quick-add-key "$alice" ed25519 sign never
g "$signers" --armor --export > signers.pub.asc
printf 'Meet at noon.\n' | g "$signers" --local-user "$alice" --clearsign > signed-by-alice.asc
printf 'Meet at noon.\n' | g "$signers" --local-user '=Evil Alice <evilalice@example.com>' --clearsign \
  > signed-by-evil.asc
