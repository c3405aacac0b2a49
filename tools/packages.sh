# Installs what a script needs and the machine lacks, through apt-get. Sourced, not run.
#
#   install_missing COMMAND:PACKAGES ...  installs PACKAGES (words separated by blanks)
#                                         where COMMAND is not found; a COMMAND that
#                                         starts with / is a file to test, and an empty
#                                         one is always missing

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local pair what package need=()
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
  echo "installing: ${need[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need[@]}" >/dev/null
}
