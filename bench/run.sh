#!/usr/bin/env bash
# Measures trelvan per lookup against the yardstick, a minimal C program doing the same
# job (bench/minimal.c, compiled here with gcc -O2 and the release build's hardening
# flags), and against the tools a user would use instead. Every candidate runs in a private network namespace with loopback only and
# its own hosts file, in a fixed environment (env -i with PATH and LANG), so nothing
# reaches any other network and the figures repeat. Prints a table of ratios to the
# yardstick:
#   instructions  of the whole process, counted by valgrind's lackey (deterministic);
#   wall time     the mean over many runs, each candidate paired with the yardstick in the
#                 same hyperfine run;
#   peak memory   resident set, from /usr/bin/time.
# Then what the sandbox costs, layer by layer, in wall time paired round by round against
# the same tree built without it, without root's change of identity, without its filter
# and with a filter that allows everything (the floor), and the instructions it adds in
# user space; what callgrind cannot see is the kernel's.
#
#   bench/run.sh            (BENCH_RUNS=N sets hyperfine's runs per command, default
#                            1000; BENCH_ROUNDS=N the sandbox's paired rounds, default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/e2e/namespace.sh

source tools/packages.sh
install_missing valgrind:valgrind hyperfine:hyperfine /usr/bin/time:time \
  gethostip:syslinux-utils resolveip:mariadb-server-core python3:python3 gcc:gcc
reason=$(namespace_unavailable)
[ -z "$reason" ] || { echo "cannot run: $reason"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The static builds draw the linker's notice that a static gethostbyname loads the
# machine's NSS modules at run time (the README's "A fully static build"): their output
# is kept and shown only when a build fails.
for preset in release position-dependent static shared-cxx-runtime no-sandbox; do
  echo "building the preset $preset"
  { cmake --preset "$preset" && cmake --build --preset "$preset" --target trelvan; } \
    >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
done
# The release build with another seccomp program in place of the real one, for the
# sandbox's table: none at all, and one instruction that allows every call.
# NAME:IDENTITY:FILTER:REACH, the sources in place of the identity's, the filter's and the
# reach's (bench/reach_none.cpp: everything in reach, nothing read to decide it).
# Each build adds one layer to the one before it; the reach comes last.
for variant in rootkept:bench/identity_none.cpp:bench/filter_none.cpp:bench/reach_none.cpp \
  leastidentity:bench/identity_least.cpp:bench/filter_none.cpp:bench/reach_none.cpp \
  nofilter:sandbox/identity_linux.cpp:bench/filter_none.cpp:bench/reach_none.cpp \
  floor:sandbox/identity_linux.cpp:bench/filter_allow_all.cpp:bench/reach_none.cpp \
  noreach:sandbox/identity_linux.cpp:sandbox/filter_linux.cpp:bench/reach_none.cpp; do
  IFS=: read -r name identity filter reach <<<"$variant"
  echo "building the release build with $identity, $filter and $reach"
  { cmake -S . -B "build-$name" -DCMAKE_BUILD_TYPE=Release -DTRELVAN_BUILD_TESTS=OFF \
      -DTRELVAN_IDENTITY_SOURCE="$identity" -DTRELVAN_FILTER_SOURCE="$filter" \
      -DTRELVAN_REACH_SOURCE="$reach" &&
    cmake --build "build-$name" --target trelvan; } \
    >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
done
gcc -O2 bench/paired.c -o "$work/paired"
# The yardstick is hardened as the release build is (cmake/hardening.cmake, TRELVAN_HARDEN).
hardened="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
gcc $hardened -fPIE -pie -Wl,-z,relro bench/minimal.c -o "$work/yardstick"
gcc $hardened -static bench/minimal.c -o "$work/yardstick-static" 2>/dev/null
make_namespace trelvan-bench bench/hosts
# getaddrinfo (getent ahostsv4) answers only where some interface other than loopback has
# an IPv4 address: a veth pair with both ends inside the namespace, carrying nothing.
ip netns exec "$namespace" ip link add trelvan0 type veth peer name trelvan1
ip netns exec "$namespace" ip addr add 192.0.2.254/24 dev trelvan0
ip netns exec "$namespace" ip link set trelvan0 up
ip netns exec "$namespace" ip link set trelvan1 up
trap 'remove_namespace "$namespace"; rm -rf "$work"' EXIT
echo "measuring each candidate: instructions, wall time over ${BENCH_RUNS:-1000} runs, peak memory"

run() { ip netns exec "$namespace" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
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
# The mean wall times of two commands measured together, in microseconds.
wall_means() {  # wall_means BASE_COMMAND COMMAND
  run hyperfine -N --warmup 20 --runs "${BENCH_RUNS:-1000}" --export-json "$work/wall.json" \
    "$1" "$2" >/dev/null 2>&1
  sed -nE 's/^ *"mean": ([0-9.e+-]+),?$/\1/p' "$work/wall.json" | awk '{ printf "%.1f ", $1 * 1e6 }'
}
# The mean wall time of a command over the mean of the yardstick's, measured together.
wall_ratio() {  # wall_ratio YARDSTICK_COMMAND COMMAND
  wall_means "$1" "$2" | awk '{ printf "%.2f", $2 / $1 }'
}

long_name=$(printf 'a%.0s' $(seq 100000))
py_forward="import socket, sys; print(socket.gethostbyname(sys.argv[1]))"
py_reverse="import socket, sys; print(socket.gethostbyaddr(sys.argv[1])[0].upper())"

# lookup | candidate | command
candidates=(
  "forward localhost|yardstick|$work/yardstick localhost"
  "forward localhost|trelvan|$PWD/build/trelvan localhost"
  "forward localhost|trelvan, position-dependent|$PWD/build-pd/trelvan localhost"
  "forward localhost|trelvan, fully static|$PWD/build-static/trelvan localhost"
  "forward localhost|trelvan, shared C++ runtime|$PWD/build-shared-runtime/trelvan localhost"
  "forward localhost|C program, fully static|$work/yardstick-static localhost"
  "forward localhost|gethostip|/usr/bin/gethostip -d localhost"
  "forward localhost|resolveip|/usr/bin/resolveip -s localhost"
  "forward localhost|getent ahostsv4|/usr/bin/getent ahostsv4 localhost"
  "forward localhost|python3|/usr/bin/python3 -c '$py_forward' localhost"
  "reverse 127.0.0.1|yardstick|$work/yardstick 127.0.0.1"
  "reverse 127.0.0.1|trelvan|$PWD/build/trelvan 127.0.0.1"
  "reverse 127.0.0.1|trelvan, position-dependent|$PWD/build-pd/trelvan 127.0.0.1"
  "reverse 127.0.0.1|trelvan, fully static|$PWD/build-static/trelvan 127.0.0.1"
  "reverse 127.0.0.1|trelvan, shared C++ runtime|$PWD/build-shared-runtime/trelvan 127.0.0.1"
  "reverse 127.0.0.1|C program, fully static|$work/yardstick-static 127.0.0.1"
  "reverse 127.0.0.1|resolveip|/usr/bin/resolveip -s 127.0.0.1"
  "reverse 127.0.0.1|getent hosts|/usr/bin/getent hosts 127.0.0.1"
  "reverse 127.0.0.1|python3|/usr/bin/python3 -c '$py_reverse' 127.0.0.1"
  "failed forward nosuch.invalid|yardstick|$work/yardstick nosuch.invalid"
  "failed forward nosuch.invalid|trelvan|$PWD/build/trelvan nosuch.invalid"
  "failed forward of a 100,000-byte name|yardstick|$work/yardstick $long_name"
  "failed forward of a 100,000-byte name|trelvan|$PWD/build/trelvan $long_name"
)

echo "| lookup | candidate | instructions | × yardstick | wall time × yardstick | peak KiB | × yardstick |"
echo "|---|---|---:|---:|---:|---:|---:|"
for entry in "${candidates[@]}"; do
  IFS='|' read -r lookup name command <<<"$entry"
  eval "words=($command)"
  count=$(instructions "${words[@]}")
  kib=$(peak_kib "${words[@]}")
  if [ "$name" = yardstick ]; then
    base_command=$command base_count=$count base_kib=$kib wall=1.00
  else
    wall=$(wall_ratio "$base_command" "$command")
  fi
  awk -v l="$lookup" -v n="$name" -v c="$count" -v bc="$base_count" -v w="$wall" \
    -v k="$kib" -v bk="$base_kib" \
    'BEGIN { printf "| %s | %s | %d | %.3f | %s | %d | %.2f |\n", l, n, c, c / bc, w, k, k / bk }'
done

# The sandbox's price, layer by layer, paired round by round (bench/paired.c), in one run
# of many rounds; each figure is the median over the rounds, and "added" what a build adds
# to the one it is measured against:
#   no sandbox              the tree built without it;
#   capabilities, Landlock  no_new_privs and Landlock, root keeping its identity, no filter;
#   root's identity         root's lookup as 65534, against the build before it; and the
#                           least the kernel asks for that (the three calls that make the
#                           change, nothing that checks whether it may), against the same;
#   the floor               a seccomp filter of one instruction that allows every call,
#                           installed the same way: the least the kernel asks for any filter;
#   the filter as built     the release build's filter, without the reach, against the
#                           floor;
#   the reach               the release build against the same without the reach's
#                           decision and rules (bench/reach_none.cpp): reading beneath
#                           the system's folders, no unix socket and TCP to port 53 for
#                           the benchmark's hosts line of files and dns. Every build
#                           before it leaves the reach as it was.
# The benchmark runs as root, so every build but the first takes 65534 where it does.
echo
echo "measuring the sandbox's price: ${BENCH_ROUNDS:-2000} paired rounds a lookup"
echo "| lookup | no sandbox | capabilities, Landlock: added | root's identity: added | its least: added | the floor: added | the filter as built: added | × floor | the reach: added | as built × without the reach | as built × no sandbox | added instructions (user space) | the reach's instructions |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for arg in localhost 127.0.0.1 nosuch.invalid "$long_name"; do
  label=$arg
  [ "$arg" != "$long_name" ] || label="a 100,000-byte name"
  read -r -d '' -a figures < <(run "$work/paired" "${BENCH_ROUNDS:-2000}" \
    "$PWD/build-nosandbox/trelvan $arg" "$PWD/build-rootkept/trelvan $arg" \
    "@1 $PWD/build-leastidentity/trelvan $arg" "@1 $PWD/build-nofilter/trelvan $arg" \
    "$PWD/build-floor/trelvan $arg" "$PWD/build-noreach/trelvan $arg" \
    "$PWD/build/trelvan $arg" && printf '\0')
  # Four figures a build: the median time, its ratio to the first build's, to its
  # reference's, and the µs it adds to that one.
  built=$(instructions "$PWD/build/trelvan" "$arg")
  added=$((built - $(instructions "$PWD/build-nosandbox/trelvan" "$arg")))
  reach=$((built - $(instructions "$PWD/build-noreach/trelvan" "$arg")))
  awk -v l="$label" -v i="$added" -v r="$reach" -v f="${figures[*]}" 'BEGIN {
    split(f, x, " ")
    printf "| %s | %.0f µs | %.1f µs | %.1f µs | %.1f µs | %.1f µs | %.1f µs | %.3f | %.1f µs | %.3f | %.3f | %d | %d |\n",
      l, x[1], x[8], x[16], x[12], x[20], x[24], x[23], x[28], x[27], x[26], i, r }'
done
