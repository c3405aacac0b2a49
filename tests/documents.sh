#!/usr/bin/env bash
# Checks of the documents against each other and against the build:
# - a figure (microseconds, instructions, per cents, ratios, run times, a count of calls)
#   stands in doc/benchmark.md alone, which the benchmark writes; every other page links
#   there, so that no copy of a figure can drift from it. The patterns are tried first on
#   lines spelt out below, each a figure or not;
# - doc/building.md's table of variables names every cache variable the build declares,
#   and no other;
# - each link between the pages leads to a file that exists and, with a #part, to one of
#   its headings.
#
#   tests/documents.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/checks.sh

# The pages a reader reads, but doc/benchmark.md.
pages=(README.md DEVELOPERS.md cmake/README.md doc/trelvan.1.in debian/control debian/changelog
  debian/copyright debian/trelvan.lintian-overrides debian/tests/control)
for page in doc/*.md; do
  [ "$page" = doc/benchmark.md ] || pages+=("$page")
done

numbers='two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|hundred|thousand'
# What reads as a figure: a number with a unit of time, instructions, a per cent, a
# ratio, or a count of the calls or instructions a layer makes, in digits or in words.
figure_patterns=(
  '[0-9] ?(µs|ms|ns)\b'
  '[0-9] (micro|milli|nano)?seconds?\b'
  '[0-9] (minutes?|hours?)\b'
  '[0-9]+ ?(processor-seconds|instructions)\b'
  '[0-9] ?%([^[:alnum:]_]|$)'
  '\b[0-9]+(\.[0-9]+)? ?(×|x)([^[:alnum:]_]|$)'
  '\b[0-9]+(\.[0-9]+)? times (the|as|more|fewer)\b'
  "\\b($numbers)[a-z, -]* (calls|instructions|minutes|seconds)\\b"
)
# What matches and is no figure: a setting (TRELVAN_APT_LOCK_WAIT's default).
not_figures=(
  'up to 15 minutes'
)

# figures: the lines of standard input ("FILE:LINE:TEXT" or bare) that hold a figure.
figures() {
  local pattern all=()
  for pattern in "${figure_patterns[@]}"; do all+=(-e "$pattern"); done
  local allowed=()
  for pattern in "${not_figures[@]}"; do allowed+=(-e "$pattern"); done
  grep -iE "${all[@]}" | grep -vF "${allowed[@]}" || true
}

# The patterns, on a line each that is a figure (yes) or not (no).
cases=(
  'yes|a filter of one instruction took about 35 µs to install'
  'yes|about 460 µs'
  'yes|each a quarter to half a microsecond, some 0.4 microseconds'
  'yes|it adds about 8 % to the start-up instructions'
  'yes|2.3–2.7 % of a run'
  'yes|the budgets are 6, 5, 15 and 23 %.'
  'yes|The program is 83 instructions on x86-64'
  'yes|the sandbox adds about 3,800 instructions'
  'yes|a wall time of 1.33x the yardstick'
  'yes|1.17 × no sandbox'
  'yes|the tool spends 1.20 times the C program'"'"'s instructions'
  'yes|Eleven calls, four of them the checks'
  'yes|twelve calls on the usual path'
  'yes|the three calls that make the change'
  'yes|about two minutes on this machine'
  'yes|takes 90 seconds here'
  'yes|about 1,000 processor-seconds in all'
  'yes|each cross stage 1 minute'
  'no|a filter of one instruction that allows every call'
  'no|a `%` in it is printed as a `%`'
  'no|a link-local nameserver such as `fe80::1%eth0`'
  'no|`0x7f.0.0.1`, `0177.0.0.1`'
  'no|x86-64, arm64 and armhf'
  'no|a 100,000-byte name, an nsswitch.conf larger than 16 KiB'
  'no|the libFuzzer target for a minute'
  'no|TRELVAN_FUZZ_SECONDS=3600 bash tests/run.sh'
  'no|each `apt-get` call waits for them, up to 15 minutes (`TRELVAN_APT_LOCK_WAIT`, in seconds)'
  'no|more than 64 supplementary groups'
  'no|Linux 5.13 and later; Landlock 4'
)
for case in "${cases[@]}"; do
  expected=${case%%|*}
  line=${case#*|}
  check "a figure: $line" "$expected" "$([ -n "$(figures <<<"$line")" ] && echo yes || echo no)"
done

# Each line of the pages as "FILE:LINE:TEXT", with the first two words of the next line
# after it, so that a number at the end of a line is read with its unit.
lines_with_next() {
  awk '
    FNR == 1 && held != "" { print held; held = "" }
    held != "" { split($0, w, " "); print held " " w[1] " " w[2] }
    { held = FILENAME ":" FNR ":" $0 }
    END { if (held != "") print held }
  ' "$@"
}
check "no page but doc/benchmark.md holds a figure" "" "$(lines_with_next "${pages[@]}" | figures)"

# Every TRELVAN_ cache variable that the build's CMake files declare, and those that
# doc/building.md's table lists (its rows "| `NAME` | ...").
declared=$(
  {
    grep -hoE '^\s*option\(TRELVAN_[A-Z0-9_]+' CMakeLists.txt cmake/*.cmake cmake/toolchains/*.cmake \
      tests/CMakeLists.txt | sed -E 's/.*\(//'
    grep -hE '^\s*set\(TRELVAN_[A-Z0-9_]+ .*CACHE [A-Z]+' CMakeLists.txt cmake/*.cmake \
      cmake/toolchains/*.cmake tests/CMakeLists.txt | grep -v 'CACHE INTERNAL' |
      sed -E 's/^\s*set\((TRELVAN_[A-Z0-9_]+) .*/\1/'
  } | sort -u
)
listed=$(sed -n '/^## The variables/,/^## /p' doc/building.md |
  sed -nE 's/^\| `(TRELVAN_[A-Z0-9_]+)` \|.*/\1/p' | sort)
check "the build declares cache variables" yes "$([ -n "$declared" ] && echo yes || echo no)"
check "doc/building.md's table lists each variable of the build once" "" \
  "$(diff <(echo "$declared") <(echo "$listed") | grep -E '^[<>]' || true)"

# The headings of a Markdown page as the anchors of its links: lower case, without
# punctuation, a hyphen for each space.
anchors() {
  sed -nE 's/^#+ +//p' "$1" | tr 'A-Z' 'a-z' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}
broken=""
for page in README.md DEVELOPERS.md cmake/README.md doc/*.md; do
  folder=$(dirname "$page")
  while IFS= read -r target; do
    case $target in http://* | https://* | mailto:*) continue ;; esac
    file=${target%%#*}
    part=""
    [[ $target == *'#'* ]] && part=${target#*#}
    path=$page
    [ -n "$file" ] && path=$folder/$file
    if [ ! -e "$path" ]; then
      broken+="$page: $target; "
    elif [ -n "$part" ] && ! anchors "$path" | grep -qxF -- "$part"; then
      broken+="$page: $target; "
    fi
  done < <(grep -oE '\]\([^) ]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//')
done
check "every link between the pages leads to a page and a heading that exist" "" "$broken"

checks_summary documents
