# Installs what a script needs and the machine lacks, through apt-get. Sourced, not run.
#
#   install_missing COMMAND:PACKAGES ...  installs PACKAGES (words separated by blanks)
#                                         where COMMAND is not found; a COMMAND that
#                                         starts with / is a file to test, and an empty
#                                         one is always missing
#   as_root COMMAND ...                   runs COMMAND as root: directly, or through sudo
#
# It shows what apt will install and how much that is, then apt's own progress. A
# service that a package installed here would enable and start (unbound's DNS server)
# is disabled and stopped again at once: the tests start their own, in a namespace of
# their own, and the machine's resolver settings stay as they were. Without root and
# without sudo it says what is missing and the one command to run as root, and stops.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The services of packages the tests install for their programs alone.
packages_services() {
  case $1 in
    unbound) echo unbound.service unbound-resolvconf.service ;;
  esac
}

# quiet_services SERVICE...: leaves each service neither enabled nor running, under
# systemd and under System V init.
quiet_services() {
  local service
  for service in "$@"; do
    if command -v systemctl >/dev/null; then
      as_root systemctl disable --now "$service" >/dev/null 2>&1 || true
    fi
    if [ -x "/etc/init.d/${service%.service}" ]; then
      as_root "/etc/init.d/${service%.service}" stop >/dev/null 2>&1 || true
      as_root update-rc.d "${service%.service}" disable >/dev/null 2>&1 || true
    fi
  done
}

# How long an apt-get call waits for the package system's locks, which another
# installation may hold (a fresh machine's unattended upgrades, soon after it boots).
apt_lock_wait=${TRELVAN_APT_LOCK_WAIT:-900}

# apt_waiting ARGUMENT...: apt-get as root, waiting up to apt_lock_wait seconds for dpkg's
# lock (apt's own DPkg::Lock::Timeout) and for the lock of the package lists, which that
# option does not cover in every apt; says what it waited for, and for whom, if it gives up.
apt_waiting() {
  local started output status said=no
  started=$(date +%s)
  output=$(mktemp)
  while :; do
    status=0
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" \
      "$@" 2>"$output" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$output"; then
      cat "$output" >&2
      break
    fi
    if [ $(($(date +%s) - started)) -ge "$apt_lock_wait" ]; then
      echo "gave up after waiting $apt_lock_wait s for the package system's lock:" \
        "$(grep -m 1 -o 'Could not get lock .*' "$output")" >&2
      break
    fi
    if [ "$said" = no ]; then
      echo "waiting for the package system's lock, up to $apt_lock_wait s:" \
        "$(grep -m 1 -o 'Could not get lock .*' "$output")"
      said=yes
    fi
    sleep 5
  done
  rm -f "$output"
  return "$status"
}

install_missing() {
  local pair what package need=() services=()
  for pair in "$@"; do
    what=${pair%%:*}
    package=${pair#*:}
    if [ -z "$what" ]; then
      :
    elif [ "${what:0:1}" = / ]; then
      [ -e "$what" ] && continue
    else
      command -v "$what" >/dev/null && continue
    fi
    need+=($package)  # a word list: one command may need several packages
  done
  [ ${#need[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "missing: ${need[*]}"
    echo "run this as root, then run this command again:"
    echo "  apt-get install --no-install-recommends ${need[*]}"
    exit 1
  fi
  for package in "${need[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 && continue
    services+=($(packages_services "$package"))
  done
  echo "installing: ${need[*]}"
  # Masked for as long as this runs (a runtime mask ends at the next boot at the latest),
  # so that installing never starts them even for a moment.
  if [ ${#services[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
    as_root systemctl mask --runtime "${services[@]}" >/dev/null 2>&1 || true
  fi
  local status=0
  apt_waiting update -q || status=$?
  # autopkgtest needs apt-utils, whose version must be apt's: the one matching the
  # installed apt where the archive still has it (the lists just fetched say), so that apt
  # itself is not upgraded.
  local apt_version
  apt_version=$(dpkg-query -W -f='${Version}' apt 2>/dev/null || true)
  if [[ " ${need[*]} " == *" autopkgtest "* ]] && [ -n "$apt_version" ] &&
    ! dpkg -s apt-utils >/dev/null 2>&1 &&
    apt-cache madison apt-utils 2>/dev/null | grep -qF "| $apt_version |"; then
    need+=("apt-utils=$apt_version")
  fi
  [ "$status" -ne 0 ] || apt_waiting install -y --no-install-recommends -o Dpkg::Use-Pty=0 \
    "${need[@]}" || status=$?
  if [ ${#services[@]} -gt 0 ]; then
    quiet_services "${services[@]}"
    if [ -d /run/systemd/system ]; then
      as_root systemctl unmask --runtime "${services[@]}" >/dev/null 2>&1 || true
    fi
    echo "left disabled and stopped: ${services[*]} (the tests start their own server)"
  fi
  return "$status"
}
