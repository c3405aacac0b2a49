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
source "$here/namespace.sh"
skip() { echo "skipped: $*"; exit 77; }

reason=$(namespace_unavailable)
[ -z "$reason" ] || skip "$reason"
command -v unbound >/dev/null || skip "no unbound (Debian package unbound)"
# The tests' own name-service modules go before DNS; where a case does not load them
# (LD_LIBRARY_PATH), the C library skips them.
make_namespace trelvan-e2e "$here/fixtures/hosts" "files trelvanodd trelvanprobe dns" ||
  skip "cannot make a network namespace here"

sed -e "s|@DIR@|$namespace_dir|g" -e "s|@FIXTURES@|$here/fixtures|g" \
  "$here/fixtures/unbound.conf.in" >"$namespace_dir/unbound.conf"
ip netns exec "$namespace" unbound -d -c "$namespace_dir/unbound.conf" \
  >"$namespace_dir/unbound.log" 2>&1 &
server=$!
echo "$server" >"$namespace_dir/server.pid"

# Ready once it answers for its own name server ("getent hosts": getaddrinfo would answer
# nothing in a namespace with only loopback up). A loaded machine may take a while.
ready=no
for _ in $(seq 600); do
  if ip netns exec "$namespace" getent hosts ns.trelvan.test >/dev/null 2>&1; then
    ready=yes
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ "$ready" != yes ]; then
  echo "the DNS server did not come up:"
  cat "$namespace_dir/unbound.log"
  exit 1
fi

status=0
ip netns exec "$namespace" env TRELVAN_E2E_GROUP=ns "$runner" || status=1

kill "$server"
wait "$server" 2>/dev/null || true
ip netns exec "$namespace" env TRELVAN_E2E_GROUP=noserver "$runner" || status=1
exit $status
