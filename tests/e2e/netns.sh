#!/usr/bin/env bash
# Runs the end-to-end cases that need a real name service, offline: a private network
# namespace with only loopback, its own hosts file and resolver settings, and an
# authoritative DNS server (Unbound) on 127.0.0.1 inside it serving the fixture zones.
#
#   netns.sh RUNNER
#
# RUNNER is the trelvan_e2e binary; TRELVAN_BIN and the other variables it reads pass
# through. The group "ns" runs with the server up, then "noserver" with it stopped.
# Everything made here is removed on exit, also after a failure or an interrupt, and what
# an earlier run that was killed left behind is tidied first. Exits 77 (skipped) when it
# cannot run here.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)
state_root=/run/trelvan-e2e
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make a network namespace"
command -v ip >/dev/null || skip "no ip command (Debian package iproute2)"
command -v unbound >/dev/null || skip "no unbound (Debian package unbound)"

# A run's namespace, /etc/netns folder and state folder all carry its pid.
remove_run() {  # remove_run NAME
  local name=$1 dir=$state_root/$1 pid
  if [ -f "$dir/unbound.pid" ]; then
    pid=$(cat "$dir/unbound.pid")
    # Only a server this suite started, recognised by its configuration file.
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$dir/unbound.conf"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
  fi
  ip netns del "$name" 2>/dev/null || true
  rm -rf "/etc/netns/$name" "$dir"
}

mkdir -p "$state_root"
for old in "$state_root"/trelvan-e2e-*; do
  [ -e "$old" ] || continue
  owner=${old##*-}
  kill -0 "$owner" 2>/dev/null || remove_run "$(basename "$old")"
done

name=trelvan-e2e-$$
dir=$state_root/$name
trap 'remove_run "$name"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$dir" "/etc/netns/$name"

ip netns add "$name" || skip "cannot make a network namespace here"
ip netns exec "$name" ip link set lo up

# ip netns exec binds each of these over the same file in /etc, for the namespace only.
cat >"/etc/netns/$name/resolv.conf" <<CONF
nameserver 127.0.0.1
search trelvan.test
options timeout:1 attempts:1
CONF
echo "hosts: files dns" >"/etc/netns/$name/nsswitch.conf"
echo "multi on" >"/etc/netns/$name/host.conf"
cp "$here/fixtures/hosts" "/etc/netns/$name/hosts"

sed -e "s|@DIR@|$dir|g" -e "s|@FIXTURES@|$here/fixtures|g" \
  "$here/fixtures/unbound.conf.in" >"$dir/unbound.conf"
ip netns exec "$name" unbound -d -c "$dir/unbound.conf" >"$dir/unbound.log" 2>&1 &
server=$!
echo "$server" >"$dir/unbound.pid"

# Ready once it answers for its own name server.
for _ in $(seq 100); do
  ip netns exec "$name" getent ahostsv4 ns.trelvan.test >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$dir/unbound.log"; exit 1; }
  sleep 0.05
done

status=0
ip netns exec "$name" env TRELVAN_E2E_GROUP=ns "$runner" || status=1

kill "$server"
wait "$server" 2>/dev/null || true
ip netns exec "$name" env TRELVAN_E2E_GROUP=noserver "$runner" || status=1
exit $status
