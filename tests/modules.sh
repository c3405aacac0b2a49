#!/usr/bin/env bash
# The name-service modules of Debian 12 under the sandbox: each must answer with the
# sandbox in place exactly as without it. In a throwaway Debian 12 root made here with
# mmdebstrap, with the modules installed from Debian (myhostname, resolve, mymachines,
# mdns4_minimal and mdns4, sss, ldap through nslcd, wins, and nscd's client with nscd
# itself running), the release build and the same tree built without the sandbox look up
# the same names with the hosts line naming each module before files. nscd's daemon runs
# there; avahi-daemon and systemd-resolved cannot, and stand-ins that speak their
# protocols answer for them (tests/modules_standin.py); the other modules find their
# service's socket absent and go on as they do on a machine without it, which is the path
# of theirs the filter must allow. Every
# lookup runs in a network namespace of its own with loopback alone, so nothing leaves
# the machine. The root, its mounts and the daemon are removed afterwards.
#
#   tests/modules.sh BUILD_DIR NOSANDBOX_BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
nosandbox=$(realpath "$2")
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing mmdebstrap:mmdebstrap unshare:util-linux python3:python3
source tests/checks.sh
[ "$(id -u)" -eq 0 ] || { echo "skipped: modules: a root of its own and namespaces need root"; exit 0; }

work=$(mktemp -d)
root=$work/bookworm
modules=(nscd libnss-myhostname libnss-resolve libnss-mymachines libnss-mdns libnss-sss
  libnss-ldapd libnss-winbind)
standins=()
cleanup() {
  local pid mounts
  for pid in "${standins[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${standins[@]}"; do wait "$pid" 2>/dev/null || true; done
  mounts=$(awk -v folder="$work" 'index($5, folder "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  [ -z "$mounts" ] || umount -l $mounts
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "making a Debian 12 root with ${modules[*]}"
mmdebstrap --quiet --variant=apt --include="$(IFS=,; echo "${modules[*]}")" \
  --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n192.0.2.7\tmodules.trelvan.test\n" >"$1/etc/hosts"' \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log"; exit 1; }
cp "$build/trelvan" "$root/usr/local/bin/trelvan"
cp "$nosandbox/trelvan" "$root/usr/local/bin/trelvan-without-sandbox"

# in_root COMMAND...: COMMAND in the root, in a network namespace with loopback alone and
# a process namespace whose every process (nscd's daemon) ends with it.
in_root() {
  unshare --net --mount --pid --fork sh -c 'ip link set lo up 2>/dev/null || true; mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" "$@"
}

# Stand-ins for avahi-daemon and systemd-resolved (tests/modules_standin.py), on their
# sockets in the root, each answering one name with an address no other source gives.
start_standin() {  # start_standin KIND SOCKET NAME ADDRESS
  python3 tests/modules_standin.py "$1" "$root$2" "$3" "$4" >"$work/$1.log" 2>&1 &
  standins+=($!)
  for _ in $(seq 100); do grep -q ready "$work/$1.log" 2>/dev/null && return 0; sleep 0.05; done
  cat "$work/$1.log"
  return 1
}
start_standin avahi /run/avahi-daemon/socket standin.local 192.0.2.33
start_standin resolved /run/systemd/resolve/io.systemd.Resolve resolved.trelvan.test 192.0.2.44
for standin in "mdns4_minimal [NOTFOUND=return] files|standin.local|192.0.2.33" \
  "resolve [!UNAVAIL=return] files|resolved.trelvan.test|192.0.2.44"; do
  IFS='|' read -r line name address <<<"$standin"
  echo "hosts: $line" >"$root/etc/nsswitch.conf"
  check "hosts: $line: $name from the stand-in, without the sandbox" "$address" \
    "$(in_root /usr/local/bin/trelvan-without-sandbox "$name" 2>&1)"
  check "hosts: $line: $name from the stand-in, with it" "$address" \
    "$(in_root /usr/local/bin/trelvan "$name" 2>&1)"
done

# The sources, one hosts line each; every line ends in files, which answers the names.
lines=(
  "files"
  "myhostname files"
  "resolve [!UNAVAIL=return] files"
  "mymachines files"
  "mdns4_minimal [NOTFOUND=return] files"
  "mdns4 files"
  "sss files"
  "ldap files"
  "wins files"
)
names=(localhost 127.0.0.1 modules.trelvan.test 192.0.2.7 nosuch.trelvan.test 192.0.2.8)
for line in "${lines[@]}"; do
  echo "hosts: $line" >"$root/etc/nsswitch.conf"
  for name in "${names[@]}"; do
    expected=$(in_root /usr/local/bin/trelvan-without-sandbox "$name" 2>&1 | od -c)
    check "hosts: $line: $name as without the sandbox" "$expected" \
      "$(in_root /usr/local/bin/trelvan "$name" 2>&1 | od -c)"
  done
done

# nscd's client: the daemon answers from its cache, which it hands over as a mapping
# through its socket. Its cache is filled first, then the hosts file changed behind it
# (nscd told not to watch it), so that an answer through nscd differs from one the C
# library would read itself: both builds must get nscd's. Started in the same namespaces
# as the lookups, and ended with them. (The root's /var/run is a link to /run, which
# outside the root would be the machine's: the root's own /run is named here.)
echo "hosts: files" >"$root/etc/nsswitch.conf"
sed -i -E 's/^[[:space:]]*check-files[[:space:]]+hosts.*/\tcheck-files\t\thosts\t\tno/' "$root/etc/nscd.conf"
mkdir -p "$root/run/nscd"
script='/usr/sbin/nscd
for _ in $(seq 50); do [ -S /var/run/nscd/socket ] && break; sleep 0.1; done
/usr/local/bin/trelvan-without-sandbox modules.trelvan.test >/dev/null
sed -i "s/^192.0.2.7\t/192.0.2.9\t/" /etc/hosts
echo "without the sandbox: $(/usr/local/bin/trelvan-without-sandbox modules.trelvan.test 2>&1)"
echo "with it: $(/usr/local/bin/trelvan modules.trelvan.test 2>&1)"
echo "the hosts file: $(grep modules /etc/hosts)"
/usr/sbin/nscd --shutdown 2>/dev/null || kill "$(cat /var/run/nscd/nscd.pid)"'
answers=$(in_root sh -c "$script")
echo "$answers"
check "nscd running: its cached answer without the sandbox" "without the sandbox: 192.0.2.7" \
  "$(grep '^without the sandbox: ' <<<"$answers")"
check "nscd running: its cached answer with the sandbox" "with it: 192.0.2.7" \
  "$(grep '^with it: ' <<<"$answers")"
checks_summary modules
