#!/bin/bash
# ./dev demo: one mail from bob to alice through qelhost's SMTP proxy to a
# real SMTP server (aiosmtpd into a Maildir), stored there encrypted and
# signed, then fetched by alice through qelhost's POP3 proxy from Dovecot,
# decrypted and annotated, and a second time from the proxy's cache.
#   tools/demo.sh QELHOST
# Everything stays on 127.0.0.1 in a temporary folder that is removed at the
# end, with the committed test keys (never the user's own keyring). Exit 0
# only when every check held; otherwise the failing step is named.
set -euo pipefail

qelhost=${1:?usage: tools/demo.sh QELHOST}
keys="$(cd "$(dirname "$0")/.." && pwd)/tests/data/openpgp"
# Debian's Python: it sees the packaged aiosmtpd, a python3 earlier on PATH
# may not.
python=/usr/bin/python3
phrase="the eagle lands at noon"

work=$(mktemp -d)
pids=()
step="setting up"

# Ends the peers by their ids (bounded: TERM, five seconds, KILL) and
# removes the folder, on every exit.
cleanup() {
  local status=$? pid i
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || continue
    for i in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    # qelhost's own account of what went wrong, before the folder goes.
    grep -h -m 20 ' critical ' "$work/qelhost.log" >&2 2>/dev/null || true
    echo "demo FAILED at: $step" >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "  check failed: $*" >&2
  exit 1
}

# Until 127.0.0.1:PORT accepts a connection, at most ten seconds.
wait_port() {
  "$python" - "$1" <<'PY' || fail "nothing listens on port $1 ($2)"
import socket, sys, time
end = time.time() + 10
while time.time() < end:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# Free loopback ports: the SMTP sink, Dovecot, qelhost's SMTP and POP3
# listeners.
read -r sink_port pop_port smtp_proxy pop_proxy < <("$python" - <<'PY'
import socket
held = [socket.socket() for _ in range(4)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))
PY
)

# The mail belongs to nobody when we are root (Dovecot refuses uid 0 and
# aiosmtpd drops to nobody), to us otherwise.
chmod 755 "$work"
mkdir -p "$work/Maildir/new" "$work/Maildir/cur" "$work/Maildir/tmp" "$work/dovecot"
sink_options=()
if [ "$(id -u)" -eq 0 ]; then
  mail_user=nobody mail_group=nogroup
  chown -R nobody:nogroup "$work/Maildir"
else
  mail_user=$(id -un) mail_group=$(id -gn)
  sink_options=(-n) # no drop to nobody
fi

echo "== peers on 127.0.0.1: SMTP sink :$sink_port (aiosmtpd into a Maildir), Dovecot POP3 :$pop_port"
step="starting the SMTP sink"
"$python" -m aiosmtpd "${sink_options[@]}" -l "127.0.0.1:$sink_port" -c aiosmtpd.handlers.Mailbox "$work/Maildir" \
  >"$work/sink.log" 2>&1 &
pids+=($!)
wait_port "$sink_port" "the SMTP sink"

step="starting Dovecot"
echo "alice:{PLAIN}alice-demo-pass::::::" >"$work/passwd"
cat >"$work/dovecot.conf" <<EOF
base_dir = $work/dovecot/run
state_dir = $work/dovecot/state
log_path = $work/dovecot/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
default_internal_user = $mail_user
default_internal_group = $mail_group
default_login_user = $mail_user
first_valid_uid = 0
mail_location = maildir:$work/Maildir
passdb {
  driver = passwd-file
  args = $work/passwd
}
userdb {
  driver = static
  args = uid=$mail_user gid=$mail_group home=$work/Maildir
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = $pop_port
  }
  inet_listener pop3s {
    port = 0
  }
}
service imap-login {
  chroot =
}
service anvil {
  chroot =
}
EOF
dovecot -F -c "$work/dovecot.conf" >"$work/dovecot.out" 2>&1 &
pids+=($!)
wait_port "$pop_port" "Dovecot"

step="starting qelhost"
install -m 600 "$keys/alice.sec.asc" "$keys/bob.sec.asc" "$work/"
cat >"$work/qelhost.conf" <<EOF
# At "debug and data" qelhost logs what it sends, by length where it is
# mail content: the log shows each command to the servers.
log-level = 4
io-timeout = 30

[listener smtp]
service = smtp
listen = 127.0.0.1:$smtp_proxy
server = 127.0.0.1:$sink_port
tls-server = never
tls-client = never

[listener pop3]
service = pop3
listen = 127.0.0.1:$pop_proxy
server = 127.0.0.1:$pop_port
tls-server = never
tls-client = never

[keys]
openpgp = alice.sec.asc
openpgp = bob.sec.asc

[outgoing]
rule = alice@example.com encrypt+sign format=openpgp-mime signer=bob@example.com

[incoming]
decrypt = yes
annotation-level = 1
EOF
"$qelhost" --config "$work/qelhost.conf" >"$work/qelhost.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q serving "$work/qelhost.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/qelhost.log" >&2; fail "qelhost ended"; }
  sleep 0.1
done
grep -q serving "$work/qelhost.log" || fail "qelhost does not serve"
echo "== qelhost: SMTP proxy :$smtp_proxy -> sink, POP3 proxy :$pop_proxy -> Dovecot"
echo "   [outgoing] alice@example.com: encrypt+sign, OpenPGP/MIME, signed by bob@example.com"
echo "   [incoming] decrypt, annotation level 1"

step="1: sending bob's message through the SMTP proxy"
echo
echo "== 1. bob sends alice a message through the SMTP proxy (smtplib)"
"$python" - "$smtp_proxy" "$phrase" <<'PY' || fail "the proxy did not accept the message"
import smtplib, sys
port, phrase = int(sys.argv[1]), sys.argv[2]
message = ("From: bob@example.com\r\nTo: alice@example.com\r\nSubject: plans\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
           "Alice, " + phrase + ".\r\n")
with smtplib.SMTP(timeout=60) as smtp:
    print("   greeting:", smtp.connect("127.0.0.1", port)[1].decode())
    refused = smtp.sendmail("bob@example.com", ["alice@example.com"], message)
    print("   accepted for alice@example.com" if not refused else "   refused: %r" % refused)
    sys.exit(1 if refused else 0)
PY

step="2: checking the stored Maildir file"
echo
echo "== 2. what the SMTP server stored"
stored=""
for _ in $(seq 100); do
  stored=$(find "$work/Maildir/new" "$work/Maildir/cur" -type f | head -1)
  [ -n "$stored" ] && break
  sleep 0.1
done
[ -n "$stored" ] || fail "no message in the Maildir"
echo "   file $(basename "$stored"), $(wc -c <"$stored") bytes"
grep -i -m1 '^Content-Type:' "$stored" | sed 's/^/   /'
grep -q -i '^Content-Type: multipart/encrypted' "$stored" || fail "not multipart/encrypted"
grep -m1 -- '-----BEGIN PGP MESSAGE-----' "$stored" | sed 's/^/   /' ||
  fail "no armored OpenPGP block"
if grep -q "$phrase" "$stored"; then fail "the plaintext is readable on the server"; fi
echo "   the phrase \"$phrase\" is not in it"

step="3: fetching through the POP3 proxy"
echo
echo "== 3. alice fetches it through the POP3 proxy (poplib)"
"$python" - "$pop_proxy" "$phrase" <<'PY' || fail "the fetched message is not decrypted and annotated"
import poplib, sys
port, phrase = int(sys.argv[1]), sys.argv[2]
pop = poplib.POP3("127.0.0.1", port, timeout=60)
print("   greeting:", pop.getwelcome().decode())
pop.user("alice")
pop.pass_("alice-demo-pass")
print("   LIST:", [line.decode() for line in pop.list()[1]], "(the size on the server)")
_, lines, octets = pop.retr(1)
print("   LIST:", [line.decode() for line in pop.list()[1]], "(the size delivered)")
pop.quit()
text = b"\n".join(lines).decode("utf-8", "replace")
body = text.split("\n\n", 1)[1] if "\n\n" in text else ""
print("   RETR 1: %d bytes; its body:" % octets)
for line in body.splitlines():
    print("   | " + line)
ok = phrase in text and "* QEL " in text and "BEGIN PGP" not in text
sys.exit(0 if ok else 1)
PY

step="4: fetching again from the cache"
echo
echo "== 4. alice fetches it again: served from the proxy's cache"
"$python" - "$pop_proxy" "$phrase" <<'PY' || fail "the second fetch is not the decrypted message"
import poplib, sys
port, phrase = int(sys.argv[1]), sys.argv[2]
pop = poplib.POP3("127.0.0.1", port, timeout=60)
pop.user("alice")
pop.pass_("alice-demo-pass")
_, lines, octets = pop.retr(1)
pop.quit()
print("   RETR 1: %d bytes, the phrase %s" % (octets, "in it" if phrase.encode() in b"\n".join(lines) else "missing"))
sys.exit(0 if phrase.encode() in b"\n".join(lines) else 1)
PY
asked=$(grep -c 'send data: RETR 1' "$work/qelhost.log" || true)
echo "   qelhost sent Dovecot \"RETR 1\" $asked time(s) over both connections"
[ "$asked" -eq 1 ] || fail "the server was asked $asked times"
if grep -F '[POP3 ' "$work/qelhost.log" | grep -q "$phrase"; then
  fail "the decrypted text is in qelhost's log"
fi
echo "   the POP3 side logged the decrypted text by its length only"

step="done"
echo
echo "== demo passed"
