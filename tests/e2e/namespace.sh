# Private network namespaces for the end-to-end tests and the benchmark: loopback only,
# with a hosts file and resolver settings of their own. Sourced, not run.
#
# A namespace, its /etc/netns folder and its state folder are named after the pid of the
# run that made them, so that a later run can tidy what a killed one left behind. The
# last one removed takes /etc/netns with it where a run made that folder.

namespace_state_root=/run/trelvan-netns

# Prints why no namespace can be made here, or nothing when one can.
namespace_unavailable() {
  if [ "$(id -u)" -ne 0 ]; then echo "needs root to make a network namespace"
  elif ! command -v ip >/dev/null; then echo "no ip command (Debian package iproute2)"
  fi
}

# remove_namespace NAME: stops the server the run started in it, if any, then removes the
# namespace and its files.
remove_namespace() {
  local name=$1 dir=$namespace_state_root/$1 pid
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    # Only a server this run started, recognised by its configuration file.
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$dir/"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
  fi
  ip netns del "$name" 2>/dev/null || true
  rm -rf "/etc/netns/$name" "$dir"
  # The last namespace gone, the folders that held them go too: /etc/netns only where a
  # run made it, and only when empty.
  local others
  others=$(find "$namespace_state_root" -mindepth 1 -maxdepth 1 -type d 2>/dev/null)
  [ -z "$others" ] || return 0
  if [ -f "$namespace_state_root/made-etc-netns" ]; then
    rmdir /etc/netns 2>/dev/null || true
  fi
  rm -f "$namespace_state_root/made-etc-netns"
  rmdir "$namespace_state_root" 2>/dev/null || true
}

# make_namespace KIND HOSTS_FILE [SOURCES]: makes the namespace KIND-<pid> with loopback
# up, the given hosts file, "hosts: SOURCES" (files dns by default), "multi on" and a
# resolver that asks 127.0.0.1 once with a one-second time-out. Sets namespace and
# namespace_dir, and removes it all on exit.
make_namespace() {
  local old owner
  mkdir -p "$namespace_state_root"
  for old in "$namespace_state_root"/*-*; do
    [ -d "$old" ] || continue
    owner=${old##*-}
    kill -0 "$owner" 2>/dev/null || remove_namespace "$(basename "$old")"
  done

  namespace=$1-$$
  namespace_dir=$namespace_state_root/$namespace
  trap 'remove_namespace "$namespace"' EXIT
  trap 'exit 130' INT TERM
  [ -d /etc/netns ] || { mkdir -p "$namespace_state_root" && touch "$namespace_state_root/made-etc-netns"; }
  mkdir -p "$namespace_dir" "/etc/netns/$namespace"
  ip netns add "$namespace" || return 1
  ip netns exec "$namespace" ip link set lo up

  # ip netns exec binds each of these over the same file in /etc, for the namespace only.
  cat >"/etc/netns/$namespace/resolv.conf" <<CONF
nameserver 127.0.0.1
search trelvan.test
options timeout:1 attempts:1
CONF
  echo "hosts: ${3:-files dns}" >"/etc/netns/$namespace/nsswitch.conf"
  echo "multi on" >"/etc/netns/$namespace/host.conf"
  cp "$2" "/etc/netns/$namespace/hosts"
}
