#!/bin/sh
# Builds the locales the tests need into a private folder: fr_FR.ISO-8859-1 (a single-byte
# character set beyond ASCII) and zh_CN.GBK (a double-byte one whose trail bytes can look
# like ASCII letters), and Turkish in UTF-8 and ISO-8859-9 (where the capital of i is not
# I). Needs localedef and the locale sources of Debian's `locales` package.
#
#   make_locales.sh FOLDER [--big-endian]
set -eu
dir=$1
byte_order=${2:-}
mkdir -p "$dir"
build() {  # build SOURCE CHARMAP NAME
  [ -d "$dir/$3" ] && return 0
  # localedef warns about harmless gaps in some sources and then exits 1; the folder is
  # only kept when the locale is complete.
  localedef $byte_order -c -i "$1" -f "$2" "$dir/$3.tmp" >/dev/null 2>&1 ||
    [ -f "$dir/$3.tmp/LC_CTYPE" ]
  mv "$dir/$3.tmp" "$dir/$3"
}
build fr_FR ISO-8859-1 fr_FR.ISO-8859-1
build zh_CN GBK zh_CN.GBK
build tr_TR UTF-8 tr_TR.UTF-8
build tr_TR ISO-8859-9 tr_TR.ISO-8859-9
