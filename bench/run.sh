#!/usr/bin/env bash
# What a user pays for trelvan's lookup, measured against the yardstick, a minimal C
# program making the same calls with no sandbox (bench/minimal.c, compiled here with the
# release build's own compiler flags and link flags), against getent (ahostsv4 forward,
# hosts reverse), and layer by layer against the release build without each layer.
#
# Every command runs in a private network namespace with loopback only and its own hosts
# file, in a fixed environment (env -i with PATH and LANG), so nothing reaches any other
# network and the figures repeat; as root, and as an ordinary user (BENCH_USER, daemon by
# default, which every Debian system has). Wall time is paired round by round
# (bench/paired.c): each round runs every command once in a fresh random order, and each
# figure is the median over the rounds of a per-round ratio or difference, with its 95 %
# confidence interval, beside a control that measures the yardstick against itself.
# Instructions are those of the whole process, counted by valgrind's lackey (they do not
# move from run to run), and guarded: the release build's over the yardstick's stays
# within 1.10 forward and reverse, 1.20 failed and 1.25 for a 100,000-byte name, or the
# script ends in failure once its tables are out. gethostip and resolveip join the other
# tools' table where they are installed.
#
# The builds, each the release build (build-bench/NAME, out of the way of the test
# command's folders) with one source in place of the sandbox's own (cmake/benchmark.cmake):
#   nosandbox      without the sandbox (TRELVAN_SANDBOX=OFF);
#   nofilter       without the seccomp filter; floor: with one of a single instruction that
#                  allows every call, the least the kernel asks for any filter;
#   nolandlock     without Landlock (the reach is decided, nothing enforces it; as on a
#                  kernel without Landlock, a lookup of files, dns and myhostname then
#                  enters a user namespace of its own);
#   noidentity     root keeping its identity; leastidentity: only the three calls that
#                  change it, none of the checks;
#   noreach        everything in reach, nothing read to decide it;
#   bare           all four left out: what remains (capabilities, no_new_privs, the
#                  environment read once) against nosandbox is "the rest".
# A layer's cost is the paired difference between the release build and the build
# without it, in the same round.
#
#   bench/run.sh [--write-doc]
#     --write-doc       replaces the marked block of doc/benchmark.md with the tables
#     BENCH_ROUNDS=N    paired rounds a lookup (default 2000)
#     BENCH_SEED=N      the first seed (each paired run takes the next); random otherwise
#     BENCH_USER=NAME   the ordinary user (default daemon)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/e2e/namespace.sh
source tools/packages.sh

write_doc=false
case ${1-} in
  --write-doc) write_doc=true ;;
  "") ;;
  *) echo "usage: bench/run.sh [--write-doc]" >&2; exit 2 ;;
esac
rounds=${BENCH_ROUNDS:-2000}
user=${BENCH_USER:-daemon}
seed=${BENCH_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}

install_missing valgrind:valgrind /usr/bin/time:time python3:python3 gcc:gcc
reason=$(namespace_unavailable)
[ -z "$reason" ] || { echo "cannot run: $reason"; exit 1; }
id -u "$user" >/dev/null 2>&1 || { echo "cannot run: no user $user (BENCH_USER)"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # the ordinary user runs the yardstick from here
trap 'rm -rf "$work"' EXIT

# NAME CACHE-SETTINGS...: the release build with those settings.
builds=(
  "release"
  "pd -DTRELVAN_POSITION_DEPENDENT=ON"
  "static -DTRELVAN_STATIC=ON"
  "sharedruntime -DTRELVAN_STATIC_CXX_RUNTIME=OFF"
  "nosandbox -DTRELVAN_SANDBOX=OFF"
  "nofilter -DTRELVAN_FILTER_SOURCE=bench/filter_none.cpp"
  "floor -DTRELVAN_FILTER_SOURCE=bench/filter_allow_all.cpp"
  "nolandlock -DTRELVAN_LANDLOCK_SOURCE=bench/landlock_none.cpp"
  "noidentity -DTRELVAN_IDENTITY_SOURCE=bench/identity_none.cpp"
  "leastidentity -DTRELVAN_IDENTITY_SOURCE=bench/identity_least.cpp"
  "noreach -DTRELVAN_REACH_SOURCE=bench/reach_none.cpp"
  "bare -DTRELVAN_FILTER_SOURCE=bench/filter_none.cpp -DTRELVAN_LANDLOCK_SOURCE=bench/landlock_none.cpp -DTRELVAN_IDENTITY_SOURCE=bench/identity_none.cpp -DTRELVAN_REACH_SOURCE=bench/reach_none.cpp"
)
echo "building ${#builds[@]} variants of the release build in build-bench/"
# Side by side; a build's output is kept and shown only when it fails (the static builds
# draw the linker's notice that a static gethostbyname loads NSS modules at run time).
pids=()
for entry in "${builds[@]}"; do
  read -r name settings <<<"$entry"
  # Every setting given each time, so that a folder left from another run takes no old one.
  # shellcheck disable=SC2086
  { cmake -S . -B "build-bench/$name" -DCMAKE_BUILD_TYPE=Release -DTRELVAN_BUILD_TESTS=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -UTRELVAN_*_SOURCE -UTRELVAN_SANDBOX \
      -UTRELVAN_STATIC -UTRELVAN_STATIC_CXX_RUNTIME -UTRELVAN_POSITION_DEPENDENT $settings &&
    cmake --build "build-bench/$name" --target trelvan; } >"$work/build-$name.log" 2>&1 &
  pids+=("$!")
done
failed=0
for i in "${!pids[@]}"; do
  read -r name _ <<<"${builds[$i]}"
  wait "${pids[$i]}" || { cat "$work/build-$name.log"; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
b=$PWD/build-bench

# The yardstick, compiled and linked as the release build compiles and links trelvan: its
# compile flags (optimisation, fortification, stack protector, position independence)
# from the compilation database, its link flags from the link line, less what is the C++
# runtime's or trelvan's own (the static C++ runtime, the terminate handler's wrap).
compile_flags=$(sed -nE '/"command":.*cli\/main\.cpp/{s/.*"command": "[^ ]+ //;s/ -o .*//;p;q}' \
  "$b/release/compile_commands.json" | tr ' ' '\n' | grep -E '^-(O|f|D_FORTIFY|DNDEBUG|m)' | tr '\n' ' ')
link_flags=$(tr ' ' '\n' <"$b/release/CMakeFiles/trelvan.dir/link.txt" |
  grep -E '^-(O|pie|fPIE|Wl,)' | grep -vE 'wrap|static' | tr '\n' ' ')
# shellcheck disable=SC2086
gcc $compile_flags bench/minimal.c -o "$work/yardstick" $link_flags
# shellcheck disable=SC2086
gcc $compile_flags bench/minimal.c -o "$work/yardstick-static" -static 2>/dev/null
gcc -O2 bench/paired.c -o "$work/paired" -lm
echo "the yardstick: gcc $compile_flags... $link_flags"

make_namespace trelvan-bench bench/hosts
# getaddrinfo (getent ahostsv4) answers only where some interface other than loopback has
# an IPv4 address: a veth pair with both ends inside the namespace, carrying nothing.
ip netns exec "$namespace" ip link add trelvan0 type veth peer name trelvan1
ip netns exec "$namespace" ip addr add 192.0.2.254/24 dev trelvan0
ip netns exec "$namespace" ip link set trelvan0 up
ip netns exec "$namespace" ip link set trelvan1 up
trap 'remove_namespace "$namespace"; rm -rf "$work"' EXIT

# run [--as USER] COMMAND...: in the namespace, in the fixed environment; as USER with
# that user's own groups, no capability.
run() {
  if [ "$1" = --as ]; then
    local as=$2
    shift 2
    ip netns exec "$namespace" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
      setpriv --reuid="$as" --regid="$as" --init-groups --inh-caps=-all "$@"
  else
    ip netns exec "$namespace" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
  fi
}
# Counted by valgrind's lackey, which says the number on standard error: callgrind writes
# its count into a file as the program ends, which trelvan's filter refuses (it opens
# files for reading only), and lackey counts the same guest instructions.
instructions() {
  run valgrind --tool=lackey --vgdb=no "$@" 2>&1 >/dev/null |
    awk '/guest instrs:/ { gsub(",", "", $4); print $4 }'
}
# The least of thirty runs: the figure moves by some pages from run to run.
peak_kib() {
  for _ in $(seq 30); do run /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done |
    sort -n | head -n 1
}
# paired FILE [--as USER] COMMAND...: one paired run, its figures kept in FILE.
paired() {
  local file=$1
  shift
  local as=()
  [ "$1" != --as ] || { as=("$1" "$2"); shift 2; }
  seed=$((seed + 1))
  run "${as[@]}" "$work/paired" -s "$seed" "$rounds" "$@" >"$file"
}
# figure FILE KIND I J FIELD: one figure of a paired run (KIND time: I's median, J and
# FIELD unused; KIND pair: FIELD 1 to 6, the ratio of I over J with its interval, then the
# difference).
figure() {
  awk -v k="$2" -v i="$3" -v j="${4-}" -v f="${5-}" '
    k == "time" && $1 == "time" && $2 == i { print $3; exit }
    k == "pair" && $1 == "pair" && $2 == i && $3 == j { print $(3 + f); exit }' "$1"
}
# A ratio with its interval, "1.234 (1.220–1.250)"; a cost, I's time less J's, the same in µs.
ratio() { printf '%.3f (%.3f–%.3f)' "$(figure "$1" pair "$2" "$3" 1)" \
  "$(figure "$1" pair "$2" "$3" 2)" "$(figure "$1" pair "$2" "$3" 3)"; }
cost() { printf '%.1f (%.1f–%.1f)' "$(figure "$1" pair "$2" "$3" 4)" \
  "$(figure "$1" pair "$2" "$3" 5)" "$(figure "$1" pair "$2" "$3" 6)"; }

long_name=$(printf 'a%.0s' $(seq 100000))
# label|argument|getent's database
lookups=(
  "forward localhost|localhost|ahostsv4"
  "reverse 127.0.0.1|127.0.0.1|hosts"
  "failed forward nosuch.invalid|nosuch.invalid|ahostsv4"
  "failed forward of a 100,000-byte name|$long_name|ahostsv4"
)
# The paired run's commands, numbered as paired numbers them.
layer_builds=(release nosandbox nofilter floor nolandlock noidentity leastidentity noreach bare)
# 0 yardstick, 1 getent, 2.. the builds, then the control (the yardstick again).
index_of() {
  local i
  for i in "${!layer_builds[@]}"; do [ "${layer_builds[$i]}" != "$1" ] || echo $((i + 2)); done
}
control=$((${#layer_builds[@]} + 2))
start_load=$(cut -d' ' -f1-3 /proc/loadavg)

echo "measuring: $rounds paired rounds a lookup, ${#layer_builds[@]} builds, the yardstick," \
  "getent and the control; as root and as $user"
for who in root "$user"; do
  as=()
  [ "$who" = root ] || as=(--as "$who")
  for n in "${!lookups[@]}"; do
    IFS='|' read -r label arg database <<<"${lookups[$n]}"
    commands=("$work/yardstick $arg" "/usr/bin/getent $database $arg")
    for build in "${layer_builds[@]}"; do commands+=("$b/$build/trelvan $arg"); done
    echo "  $who: ${label}"
    paired "$work/paired-$who-$n" "${as[@]}" "${commands[@]}"
  done
done

# The guard on instructions: the release build's over the yardstick's, for each lookup.
guards=(1.10 1.10 1.20 1.25)
over_guard=0
{
  echo "### Instructions (valgrind's lackey, as root), the regression guard"
  echo
  echo "| lookup | yardstick | trelvan | × yardstick | guard | added by the sandbox | by the reach |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for n in "${!lookups[@]}"; do
    IFS='|' read -r label arg _ <<<"${lookups[$n]}"
    base=$(instructions "$work/yardstick" "$arg")
    built=$(instructions "$b/release/trelvan" "$arg")
    bare_count=$(instructions "$b/nosandbox/trelvan" "$arg")
    noreach_count=$(instructions "$b/noreach/trelvan" "$arg")
    within=$(awk -v c="$built" -v y="$base" -v g="${guards[$n]}" 'BEGIN { print c / y <= g }')
    [ "$within" -eq 1 ] || over_guard=1
    awk -v l="$label" -v c="$built" -v y="$base" -v g="${guards[$n]}" -v w="$within" \
      -v s=$((built - bare_count)) -v r=$((built - noreach_count)) \
      'BEGIN { printf "| %s | %d | %d | %.3f | %s%s | %d | %d |\n", l, y, c, c / y, g,
               w ? "" : " **over**", s, r }'
  done
} >"$work/table-instructions"

{
  echo "### What a user pays: wall time, paired round by round"
  echo
  echo "Medians of the per-round ratios, 95 % intervals in brackets; the control is the"
  echo "yardstick against itself in the same rounds."
  echo
  echo "| lookup | as | yardstick | trelvan | trelvan × yardstick | trelvan × getent | no sandbox × yardstick | control |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|"
  for who in root "$user"; do
    for n in "${!lookups[@]}"; do
      IFS='|' read -r label _ <<<"${lookups[$n]}"
      f=$work/paired-$who-$n
      r=$(index_of release)
      printf '| %s | %s | %.0f µs | %.0f µs | %s | %s | %s | %s |\n' "$label" "$who" \
        "$(figure "$f" time 0)" "$(figure "$f" time "$r")" "$(ratio "$f" "$r" 0)" \
        "$(ratio "$f" "$r" 1)" "$(ratio "$f" "$(index_of nosandbox)" 0)" \
        "$(ratio "$f" "$control" 0)"
    done
  done
} >"$work/table-user"

{
  echo "### What each layer costs, in µs of wall time"
  echo
  echo "The release build less the build without the layer, the median of the per-round"
  echo "differences with its 95 % interval. The filter's floor is a filter of one instruction"
  echo "that allows every call, against none; the identity's least is the three calls that"
  echo "change it, against none; the rest is everything but the four layers (capabilities,"
  echo "no_new_privs, the environment read once) against no sandbox; the control is the"
  echo "yardstick less itself."
  echo
  echo "| lookup | as | whole sandbox | filter | its floor | Landlock | identity | its least | reach | the rest | control |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for who in root "$user"; do
    for n in "${!lookups[@]}"; do
      IFS='|' read -r label _ <<<"${lookups[$n]}"
      f=$work/paired-$who-$n
      r=$(index_of release)
      printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$who" \
        "$(cost "$f" "$r" "$(index_of nosandbox)")" "$(cost "$f" "$r" "$(index_of nofilter)")" \
        "$(cost "$f" "$(index_of floor)" "$(index_of nofilter)")" \
        "$(cost "$f" "$r" "$(index_of nolandlock)")" "$(cost "$f" "$r" "$(index_of noidentity)")" \
        "$(cost "$f" "$(index_of leastidentity)" "$(index_of noidentity)")" \
        "$(cost "$f" "$r" "$(index_of noreach)")" \
        "$(cost "$f" "$(index_of bare)" "$(index_of nosandbox)")" "$(cost "$f" "$control" 0)"
    done
  done
} >"$work/table-layers"

# The other candidates, as root: instructions, wall time and peak memory over the
# yardstick's, the wall time paired in one run a lookup.
py_forward="import socket, sys; print(socket.gethostbyname(sys.argv[1]))"
py_reverse="import socket, sys; print(socket.gethostbyaddr(sys.argv[1])[0].upper())"
echo "measuring the other candidates as root"
{
  echo "### Other builds and other tools, as root"
  echo
  echo "| lookup | candidate | instructions | × yardstick | wall time × yardstick | peak KiB | × yardstick |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for n in 0 1; do
    IFS='|' read -r label arg database <<<"${lookups[$n]}"
    # name|command: python3's program is written to a file, since paired splits its
    # commands' words at every space.
    script=$work/forward.py
    [ "$n" -eq 0 ] || script=$work/reverse.py
    if [ "$n" -eq 0 ]; then echo "$py_forward"; else echo "$py_reverse"; fi >"$script"
    chmod 644 "$script"
    candidates=("yardstick|$work/yardstick $arg" "trelvan|$b/release/trelvan $arg"
      "trelvan, position-dependent|$b/pd/trelvan $arg"
      "trelvan, fully static|$b/static/trelvan $arg"
      "trelvan, shared C++ runtime|$b/sharedruntime/trelvan $arg"
      "C program, fully static|$work/yardstick-static $arg"
      "getent $database|/usr/bin/getent $database $arg")
    [ ! -x /usr/bin/gethostip ] || [ "$n" -ne 0 ] ||
      candidates+=("gethostip|/usr/bin/gethostip -d $arg")
    [ ! -x /usr/bin/resolveip ] || candidates+=("resolveip|/usr/bin/resolveip -s $arg")
    candidates+=("python3|/usr/bin/python3 $script $arg")
    commands=()
    for entry in "${candidates[@]}"; do commands+=("${entry#*|}"); done
    paired "$work/paired-candidates-$n" "${commands[@]}"
    # The yardstick comes first: its row gives the others' bases.
    for i in "${!candidates[@]}"; do
      IFS='|' read -r name command <<<"${candidates[$i]}"
      read -r -a words <<<"$command"
      count=$(instructions "${words[@]}")
      kib=$(peak_kib "${words[@]}")
      wall="1.000"
      if [ "$i" -eq 0 ]; then
        base_count=$count base_kib=$kib
      else
        wall=$(ratio "$work/paired-candidates-$n" "$i" 0)
      fi
      awk -v l="$label" -v n="$name" -v c="$count" -v bc="$base_count" -v w="$wall" \
        -v k="$kib" -v bk="$base_kib" \
        'BEGIN { printf "| %s | %s | %d | %.3f | %s | %d | %.2f |\n", l, n, c, c / bc, w, k, k / bk }'
    done
  done
} >"$work/table-candidates"
end_load=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "<!-- Written by bench/run.sh --write-doc; run it again to change this block. -->"
  echo
  echo "Measured on Linux $(uname -r), $(nproc) processors, $rounds paired rounds a lookup," \
    "seeds from $(sed -n 's/^# seed \([0-9]*\).*/\1/p' "$work/paired-root-0"), the load" \
    "average $start_load at the start and $end_load at the end."
  echo
  cat "$work/table-user"
  echo
  cat "$work/table-layers"
  echo
  cat "$work/table-instructions"
  echo
  cat "$work/table-candidates"
} >"$work/tables"
echo
cat "$work/tables"

if $write_doc; then
  # The block between the two markers is replaced whole; the rest of the file stays.
  begin='<!-- bench/run.sh: tables -->'
  end='<!-- bench/run.sh: end of tables -->'
  if ! grep -qxF "$begin" doc/benchmark.md || ! grep -qxF "$end" doc/benchmark.md; then
    echo "doc/benchmark.md has no block marked $begin ... $end" >&2
    exit 1
  fi
  awk -v b="$begin" -v e="$end" -v t="$work/tables" '
    $0 == b { print; print ""; while ((getline line < t) > 0) print line; print ""; skip = 1; next }
    $0 == e { skip = 0 }
    !skip' doc/benchmark.md >"$work/benchmark.md"
  cat "$work/benchmark.md" >doc/benchmark.md
  echo "doc/benchmark.md: its tables written"
fi
if [ "$over_guard" -ne 0 ]; then
  echo "trelvan's instructions are over their guard (the table's **over**)" >&2
  exit 1
fi
