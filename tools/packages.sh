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
  as_root apt-get update -q || status=$?
  [ "$status" -ne 0 ] || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends -o Dpkg::Use-Pty=0 "${need[@]}" || status=$?
  if [ ${#services[@]} -gt 0 ]; then
    quiet_services "${services[@]}"
    if [ -d /run/systemd/system ]; then
      as_root systemctl unmask --runtime "${services[@]}" >/dev/null 2>&1 || true
    fi
    echo "left disabled and stopped: ${services[*]} (the tests start their own server)"
  fi
  return "$status"
}
