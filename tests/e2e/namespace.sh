# Private network namespaces for the end-to-end tests and the benchmark: loopback only,
# with a hosts file and resolver settings of their own. Sourced, not run.
#
# A namespace, its /etc/netns folder and its state folder are named after the pid of the
# run that made them, so that a later run can tidy what a killed one left behind. The
# last one removed takes /etc/netns with it where a run made that folder.

namespace_state_root=/run/trelvan-netns

# namespace_locked COMMAND...: runs COMMAND while holding a lock that every run of these
# scripts on the machine takes (on /run, which always exists), so that two runs side by
# side never make and remove the shared folders at the same time.
namespace_locked() {
  local lock status=0
  exec {lock}</run
  flock "$lock"
  "$@" || status=$?
  exec {lock}<&-
  return "$status"
}

# Prints why no namespace can be made here, or nothing when one can.
namespace_unavailable() {
  if [ "$(id -u)" -ne 0 ]; then echo "needs root to make a network namespace"
  elif ! command -v ip >/dev/null; then echo "no ip command (Debian package iproute2)"
  fi
}

# remove_namespace NAME: stops the server the run started in it, if any, then removes the
# namespace and its files.
remove_namespace() { namespace_locked remove_namespace_locked "$@"; }
remove_namespace_locked() {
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

# tidy_namespaces: removes what runs that were killed left behind (a run that is killed
# outright, as CTest kills its tests when it is stopped, cannot tidy itself).
tidy_namespaces() { namespace_locked tidy_namespaces_locked; }
tidy_namespaces_locked() {
  local old owner
  for old in "$namespace_state_root"/*-*; do
    [ -d "$old" ] || continue
    owner=${old##*-}
    # A run of this pid now is this one: what has its name was left by a killed one.
    [ "$owner" != $$ ] && kill -0 "$owner" 2>/dev/null || remove_namespace_locked "$(basename "$old")"
  done
}

# Tidies what killed runs left, then makes the folders and the namespace.
add_namespace_locked() {
  mkdir -p "$namespace_state_root"
  tidy_namespaces_locked
  [ -d /etc/netns ] || { mkdir -p "$namespace_state_root" && touch "$namespace_state_root/made-etc-netns"; }
  mkdir -p "$namespace_dir" "/etc/netns/$namespace"
  ip netns add "$namespace"
}

# make_namespace KIND HOSTS_FILE [SOURCES]: makes the namespace KIND-<pid> with loopback
# up, the given hosts file, "hosts: SOURCES" (files dns by default), "multi on" and a
# resolver that asks 127.0.0.1 once with a three-second time-out (a loaded machine running
# the stages side by side may take over a second to answer). Sets namespace and
# namespace_dir, and removes it all on exit.
make_namespace() {
  namespace=$1-$$
  namespace_dir=$namespace_state_root/$namespace
  trap 'remove_namespace "$namespace"' EXIT
  trap 'exit 130' INT TERM
  namespace_locked add_namespace_locked || return 1
  ip netns exec "$namespace" ip link set lo up

  # ip netns exec binds each of these over the same file in /etc, for the namespace only.
  cat >"/etc/netns/$namespace/resolv.conf" <<CONF
nameserver 127.0.0.1
search trelvan.test
options timeout:3 attempts:1
CONF
  echo "hosts: ${3:-files dns}" >"/etc/netns/$namespace/nsswitch.conf"
  echo "multi on" >"/etc/netns/$namespace/host.conf"
  cp "$2" "/etc/netns/$namespace/hosts"
}
