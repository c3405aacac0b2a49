#!/usr/bin/env bash
# The name-service modules of a Debian release under the sandbox: each must answer with
# the sandbox in place exactly as without it. In a throwaway root of that release made
# here with mmdebstrap, with the modules installed from Debian (myhostname, resolve,
# mymachines, mdns4_minimal and mdns4, sss, ldap through nslcd, wins through winbindd,
# and nscd's client), the release build and the same tree built without the sandbox look
# up the same names with the hosts line naming each module before files, and with the
# release's own default line and other distributions' defaults; the answers and the exit
# statuses must be the same, byte for byte. Every lookup runs in a network namespace of
# its own with loopback alone (and a resolv.conf that names 127.0.0.1), so nothing leaves
# the machine.
#
# The daemons that run offline run there: nscd, sssd (its proxy provider over the hosts
# file), nslcd over a real slapd on 127.0.0.1 inside the namespace, and winbindd. The
# daemons that cannot run in a root without systemd, avahi-daemon, systemd-resolved and
# systemd-machined with its D-Bus bus, have stand-ins that speak their protocols on their
# sockets (tests/modules_standin.py). Each module also goes its way with its daemon
# absent, as on a machine without it, which is the path of theirs the filter must allow
# too. The root, its mounts, the stand-ins and the daemons are removed afterwards, also
# when the script is stopped.
#
#   tests/modules.sh BUILD_DIR NOSANDBOX_BUILD_DIR [SUITE]   SUITE bookworm (Debian 12,
#                                                            the default) or trixie
#                                                            (Debian 13)
set -euo pipefail
build=$(realpath "$1")
nosandbox=$(realpath "$2")
suite=${3:-${TRELVAN_MODULES_SUITE:-bookworm}}
case $suite in
  bookworm) release="Debian 12" stage=modules ;;
  trixie) release="Debian 13" stage=modules-13 ;;
  *) echo "no suite $suite (bookworm or trixie)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source tools/packages.sh
install_missing mmdebstrap:mmdebstrap unshare:util-linux python3:python3
source tests/checks.sh
[ "$(id -u)" -eq 0 ] || { echo "skipped: modules: a root of its own and namespaces need root"; exit 0; }

work=$(mktemp -d)
root=$work/$suite
modules=(nscd libnss-myhostname libnss-resolve libnss-mymachines libnss-mdns libnss-sss
  libnss-ldapd libnss-winbind)
daemons=(sssd-proxy nslcd slapd winbind)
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
trap 'exit 143' TERM INT HUP

echo "making a $release root with ${modules[*]} ${daemons[*]}"
mmdebstrap --quiet --variant=apt --include="$(IFS=,; echo "${modules[*]} ${daemons[*]}" | tr ' ' ,)" \
  --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n192.0.2.7\tmodules.trelvan.test\n" >"$1/etc/hosts"' \
  --customize-hook='rm -f "$1/etc/resolv.conf" && printf "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n" >"$1/etc/resolv.conf"' \
  "$suite" "$root" >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log"; exit 1; }
cp "$build/trelvan" "$root/usr/local/bin/trelvan"
cp "$nosandbox/trelvan" "$root/usr/local/bin/trelvan-without-sandbox"
# The hosts line the release writes once these modules are installed.
default_line=$(sed -nE 's/^hosts:[[:space:]]*//p' "$root/etc/nsswitch.conf")
echo "$release's hosts line with the modules installed: $default_line"

# in_root COMMAND...: COMMAND in the root, in a network namespace with loopback alone and
# a process namespace whose every process (a daemon started there) ends with it.
in_root() {
  unshare --net --mount --pid --fork sh -c 'ip link set lo up 2>/dev/null || true; mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" "$@"
}

# answer BINARY NAME: what a build prints for NAME in the root, standard error with it,
# and its exit status, as od shows the bytes.
answer() {
  local status=0 output
  output=$(in_root "/usr/local/bin/$1" "$2" 2>&1) || status=$?
  printf '%s\nexit status %s\n' "$output" "$status" | od -c
}

# Stand-ins for avahi-daemon, systemd-resolved and systemd-machined's bus
# (tests/modules_standin.py), on their sockets in the root, each answering one name with
# an address no other source gives. They serve every line below.
start_standin() {  # start_standin KIND SOCKET NAME ADDRESS
  python3 tests/modules_standin.py "$1" "$root$2" "$3" "$4" >"$work/$1.log" 2>&1 &
  standins+=($!)
  for _ in $(seq 100); do grep -q ready "$work/$1.log" 2>/dev/null && return 0; sleep 0.05; done
  cat "$work/$1.log"
  return 1
}
start_standin avahi /run/avahi-daemon/socket standin.local 192.0.2.33
start_standin resolved /run/systemd/resolve/io.systemd.Resolve resolved.trelvan.test 192.0.2.44
start_standin machined /run/dbus/system_bus_socket standin-machine 192.0.2.55
# mymachines first reads machined's state file of the name (/run/systemd/machines/NAME,
# as machined writes it) and asks the bus only for a container's: standin-machine is
# one the bus knows, gone-machine one whose state file outlived it (the bus says no such
# machine), and a virtual machine's is not asked for at all.
mkdir -p "$root/run/systemd/machines"
machine_state() {  # machine_state NAME CLASS LEADER
  printf '# This is private data. Do not parse.\nNAME=%s\nSCOPE=machine-%s.scope\nSERVICE=trelvan-tests\nROOT=/var/lib/machines/%s\nCLASS=%s\nLEADER=%s\nNETIF=2\n' \
    "$1" "$1" "$1" "$2" "$3" >"$root/run/systemd/machines/$1"
}
machine_state standin-machine container 1
machine_state gone-machine container 1
machine_state standin-vm vm 1
# Each alone before files, then on the release's own line, which names all three.
for standin in "mdns4_minimal [NOTFOUND=return] files|standin.local|192.0.2.33" \
  "resolve [!UNAVAIL=return] files|resolved.trelvan.test|192.0.2.44" \
  "mymachines files|standin-machine|192.0.2.55" \
  "$default_line|standin.local|192.0.2.33" "$default_line|resolved.trelvan.test|192.0.2.44" \
  "$default_line|standin-machine|192.0.2.55"; do
  IFS='|' read -r line name address <<<"$standin"
  echo "hosts: $line" >"$root/etc/nsswitch.conf"
  check "$release: hosts: $line: $name from the stand-in, without the sandbox" "$address" \
    "$(in_root /usr/local/bin/trelvan-without-sandbox "$name" 2>&1)"
  check "$release: hosts: $line: $name from the stand-in, with it" "$address" \
    "$(in_root /usr/local/bin/trelvan "$name" 2>&1)"
done

# The sources, one hosts line each, every one ending in files, which answers the names;
# then the release's own default line and other distributions' defaults, which end in
# dns (asked of 127.0.0.1, where nothing listens). sss, ldap and wins find their daemons
# absent here.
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
  "$default_line"
  "files dns"                                                        # Debian's without them
  "files mdns4_minimal [NOTFOUND=return] dns"                        # Ubuntu's
  "files myhostname resolve [!UNAVAIL=return] dns"                   # Fedora's before 33
  "resolve [!UNAVAIL=return] files myhostname dns"                   # Fedora's since 33
  "files mymachines myhostname resolve [!UNAVAIL=return] dns"        # Arch Linux's
  "files mdns_minimal [NOTFOUND=return] dns"                         # openSUSE's (no such module here)
)
names=(localhost 127.0.0.1 modules.trelvan.test 192.0.2.7 nosuch.trelvan.test 192.0.2.8
  standin.local resolved.trelvan.test standin-machine gone-machine standin-vm 192.0.2.55)
for line in "${lines[@]}"; do
  echo "hosts: $line" >"$root/etc/nsswitch.conf"
  for name in "${names[@]}"; do
    check "$release: hosts: $line: $name as without the sandbox" \
      "$(answer trelvan-without-sandbox "$name")" "$(answer trelvan "$name")"
  done
done

# with_daemons LINE SCRIPT NAME...: SCRIPT starts daemons in the root, then, in the same
# namespaces, both builds look up each NAME with the hosts line LINE; their answers and
# exit statuses are left in the root's /answers, NAME.without and NAME.with. The daemons
# end with the namespaces.
with_daemons() {
  local line=$1 script=$2
  shift 2
  echo "hosts: $line" >"$root/etc/nsswitch.conf"
  rm -rf "$root/answers"
  mkdir "$root/answers"
  in_root sh -c "$script"'
for name in "$@"; do
  /usr/local/bin/trelvan-without-sandbox "$name" >"/answers/$name.without" 2>&1; echo "exit status $?" >>"/answers/$name.without"
  /usr/local/bin/trelvan "$name" >"/answers/$name.with" 2>&1; echo "exit status $?" >>"/answers/$name.with"
done' daemons "$@"
}
# daemon_checks WHAT NAME[=EXPECTED]...: the answers with_daemons left: with the sandbox
# as without it, byte for byte, and where EXPECTED is given, that answer.
daemon_checks() {
  local what=$1 name expected
  shift
  for name in "$@"; do
    expected=
    [[ $name != *=* ]] || { expected=${name#*=}; name=${name%%=*}; }
    if [ -n "$expected" ]; then
      check "$release: $what: $name without the sandbox" "$expected" \
        "$(head -n 1 "$root/answers/$name.without")"
    fi
    check "$release: $what: $name as without the sandbox" \
      "$(od -c "$root/answers/$name.without")" "$(od -c "$root/answers/$name.with")"
  done
}
# wait_for SOCKET: the shell lines that wait, at most five seconds, for a daemon's socket.
wait_for() {
  echo "for _ in \$(seq 50); do [ -S $1 ] && break; sleep 0.1; done; [ -S $1 ] || { echo 'no $1' >&2; exit 1; }"
}

# sssd, with its proxy provider over the C library's files module for the hosts (the
# resolver's proxy) and for the users it needs: the line names sss alone, so that an
# answer can only come from sssd, through its socket.
printf '[sssd]\nservices = nss\ndomains = standin\n\n[domain/standin]\nid_provider = proxy\nproxy_lib_name = files\nauth_provider = none\nresolver_provider = proxy\nproxy_resolver_lib_name = files\n' \
  >"$root/etc/sssd/sssd.conf"
chmod 600 "$root/etc/sssd/sssd.conf"
with_daemons "sss" "sssd -D --logger=files; $(wait_for /var/lib/sss/pipes/nss)" \
  modules.trelvan.test 192.0.2.7 nosuch.trelvan.test 192.0.2.8
daemon_checks "sssd running" modules.trelvan.test=192.0.2.7 192.0.2.7=MODULES.TRELVAN.TEST \
  nosuch.trelvan.test 192.0.2.8

# nslcd over a real slapd: the package's own database (dc=nodomain, as debconf makes it
# unattended) with one host entry added offline, served on 127.0.0.1 in the namespace.
printf 'dn: cn=ldap-machine,dc=nodomain\nobjectClass: device\nobjectClass: ipHost\ncn: ldap-machine\nipHostNumber: 192.0.2.66\n' \
  >"$root/root/ldap-machine.ldif"
sed -i -E 's/^base[[:space:]].*/base dc=nodomain/; s|^uri[[:space:]].*|uri ldap://127.0.0.1/|' "$root/etc/nslcd.conf"
with_daemons "ldap" "slapadd -q -n 1 -l /root/ldap-machine.ldif && chown -R openldap:openldap /var/lib/ldap
mkdir -p /run/slapd /run/nslcd && chown openldap:openldap /run/slapd && chown nslcd:nslcd /run/nslcd
slapd -h ldap://127.0.0.1/ -u openldap -g openldap && nslcd; $(wait_for /run/nslcd/socket)" \
  ldap-machine 192.0.2.66 nosuch.trelvan.test 192.0.2.8
daemon_checks "nslcd and slapd running" ldap-machine=192.0.2.66 192.0.2.66=LDAP-MACHINE \
  nosuch.trelvan.test 192.0.2.8

# winbindd, as the package configures a stand-alone server: wins asks it through its
# socket, and it answers that it found no such name (a WINS server or nmbd, over NetBIOS,
# would be what finds one); files then answers.
with_daemons "wins files" "mkdir -p /run/samba && winbindd -D; $(wait_for /run/samba/winbindd/pipe)" \
  modules.trelvan.test nosuch.trelvan.test wins-machine
daemon_checks "winbindd running" modules.trelvan.test=192.0.2.7 nosuch.trelvan.test wins-machine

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
check "$release: nscd running: its cached answer without the sandbox" "without the sandbox: 192.0.2.7" \
  "$(grep '^without the sandbox: ' <<<"$answers")"
check "$release: nscd running: its cached answer with the sandbox" "with it: 192.0.2.7" \
  "$(grep '^with it: ' <<<"$answers")"
checks_summary "$stage"
