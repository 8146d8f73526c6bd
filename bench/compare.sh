#!/usr/bin/env bash
# Benchmark: our installer against NSIS 3 (zlib) side by side in one private
# Wine prefix, on the same generated payloads.
#
#   bench/compare.sh [small] [many] [big] [--runs N] [--quick]
#
# Payloads (bench/payload.py; the same bytes every time): small = 200 files of
# 100 KiB in three levels, many = 5,000 files of 1-16 KiB in 200 folders,
# big = 4 x 100 MiB; every file half text, half random. Default: all three,
# 5 runs. --quick: one run (of small, unless payloads are named), a smoke check.
#
# For every payload it packs both installers N times (vantor-pack against
# makensis, peak memory by /usr/bin/time), then runs N rounds; each round
# cleans and runs, for ours and for NSIS, a silent install and an uninstall,
# then the system's extrac32 alone on our cabinet (the floor). Odd rounds
# start with ours, even rounds with NSIS. Every install is checked file by
# file against the payload's hashes and by its exit code, every uninstall by
# its exit code and by no payload file being left: a run that fails counts as
# a failure, not as a time. Each step is bounded by a time limit.
#
# Ours uninstalls with "/quiet" when the installer knows that option, or else
# through its wizard driven by window messages (the test driver
# uninstall_wizard_driver.exe); VANTOR_BENCH_UNINSTALL=quiet|wizard forces one.
# The NSIS uninstaller removes its folder with "RMDir /r", the quickest way it
# has; VANTOR_BENCH_NSIS_UNINSTALL=files makes it delete file by file instead,
# as ours does (bench/nsis_script.py).
#
# Output: the table on stdout; every measurement in build/bench/results-*.csv
# and the logs of the last round in build/bench/logs/. The prefix lives in
# build/bench/wine (created on the first run, about 20 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
work="$root/build/bench"
pack="$root/build/host/bin/vantor-pack"
stub="$root/build/win32/bin/vantor.exe"
driver="$root/build/win32/tests/uninstall_wizard_driver.exe"

runs=5
quick=0
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    small | many | big) kinds+=("$1") ;;
    --runs)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
        echo "bench: --runs needs a positive number" >&2
        exit 2
      fi
      runs=$2; shift ;;
    --quick) quick=1 ;;
    -h | --help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown argument '$1' (small, many, big, --runs N, --quick)" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  runs=1
  [ ${#kinds[@]} -gt 0 ] || kinds=(small)
fi
[ ${#kinds[@]} -gt 0 ] || kinds=(small many big)

if [ ! -x "$pack" ] || [ ! -f "$stub" ]; then
  echo "bench: run scripts/build first" >&2
  exit 1
fi
need_package() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "bench: installing the Debian package $2 for $1" >&2
  apt-get install -y "$2" >/dev/null || { echo "bench: could not install $2" >&2; exit 1; }
}
need_package makensis nsis
need_package wrestool icoutils

# The prefix and servers of the benchmark, apart from the test runs' prefix.
export VANTOR_WINE_DIR="$work/wine"
# shellcheck source=scripts/wine-env
. "$root/scripts/wine-env"
vantor_wine_up
trap vantor_wine_down EXIT

drive="$WINEPREFIX/drive_c"
# shellcheck source=bench/common.sh
. "$here/common.sh"
pkg="$drive/bench/pkg"
logs="$work/logs"
mkdir -p "$pkg" "$logs"
csv="$work/results-$(date -u +%Y%m%dT%H%M%SZ).csv"

case "${VANTOR_BENCH_UNINSTALL:-}" in
  quiet | wizard) uninstall_mode=$VANTOR_BENCH_UNINSTALL ;;
  "")
    # The option is in the program as text, ANSI or UTF-16, in any case; the
    # shipped stub is packed, so the program as linked beside it is read.
    program=$stub
    [ -f "${stub%.exe}.linked.exe" ] && program=${stub%.exe}.linked.exe
    if python3 - "$program" <<'PY'; then uninstall_mode=quiet; else uninstall_mode=wizard; fi
import re, sys
data = open(sys.argv[1], "rb").read()
wide = b"".join(re.escape(bytes([c])) + b"\\x00" for c in b"/quiet")
sys.exit(0 if re.search(b"/quiet", data, re.I) or re.search(wide, data, re.I) else 1)
PY
    ;;
  *) echo "bench: VANTOR_BENCH_UNINSTALL is quiet or wizard" >&2; exit 2 ;;
esac
nsis_uninstall=${VANTOR_BENCH_NSIS_UNINSTALL:-tree}
case "$nsis_uninstall" in
  tree | files) ;;
  *) echo "bench: VANTOR_BENCH_NSIS_UNINSTALL is tree or files" >&2; exit 2 ;;
esac
if [ "$uninstall_mode" = wizard ] && [ ! -f "$driver" ]; then
  echo "bench: the wizard uninstall needs $driver (scripts/build)" >&2
  exit 1
fi

{
  echo "# commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src tools || echo '+changes')"
  echo "# date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "# runs=$runs"
  echo "# uninstall=$uninstall_mode"
  echo "# nsis_uninstall=$nsis_uninstall"
  echo "# nsis=$(makensis -VERSION)"
  echo "kind,work,tool,run,value,ok,peak_kb"
} >"$csv"

record() { echo "$1,$2,$3,$4,$5,$6,${7:-}" >>"$csv"; }

# run_timed LIMIT LOG COMMAND...: runs COMMAND with its output in LOG, after
# a sync so that the previous run's writes are not billed to this one. Sets
# `elapsed` (seconds) and `rc` (124 or 137 when the limit was hit).
run_timed() {
  local limit=$1 log=$2 start end
  shift 2
  sync
  start=$EPOCHREALTIME
  set +e
  timeout -k 10 "$limit" "$@" </dev/null >"$log" 2>&1
  rc=$?
  set -e
  end=$EPOCHREALTIME
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
}

peak_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

# The payload and its installers' inputs, made again only when the generator
# changed.
prepare_payload() {
  local kind=$1
  local dir="$work/$kind" stamp
  stamp=$(sha256sum "$here/payload.py" | cut -c1-16)
  if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "bench: making the $kind payload" >&2
    python3 "$here/payload.py" "$kind" "$dir"
    echo "$stamp" >"$dir/stamp"
  fi
  cat >"$dir/Setup.ini" <<INI
[Vantor-Init]
InstPgmName=Bench $kind
InstallGUID=$(guid_of "$kind")
InstOptSilentFull=1
InstOptSilentErrPop=1
InstOsVer=111111111111111111111111
[Vantor-Copy-Base]
InstFolderBase=0
InstFolderNext=C:\\bench\\ours\\$kind
[Vantor-UnInstall]
UnInstallSetup=1
UnInstallDspName=Bench $kind
UnInstallCoName=Vantor Bench
INI
  python3 "$here/nsis_script.py" "$dir/manifest.txt" "BenchNsis-$kind" "$pkg/nsis-$kind.exe" "$nsis_uninstall" \
    >"$dir/bench.nsi"
}

limit_of() {
  case "$1" in
    big) echo 600 ;;
    many) echo 300 ;;
    *) echo 120 ;;
  esac
}

pack_ours() {
  local kind=$1 run=$2
  local out="$pkg/ours-$kind.exe" ok=0
  rm -f "$out"
  run_timed "$(limit_of "$kind")" "$logs/pack-ours-$kind.log" \
    /usr/bin/time -v -o "$logs/pack-ours-$kind.time" "$pack" build "$work/$kind" --stub "$stub" --output "$out"
  [ "$rc" = 0 ] && [ -s "$out" ] && ok=1
  record "$kind" pack ours "$run" "$elapsed" "$ok" "$(peak_of "$logs/pack-ours-$kind.time")"
}

pack_nsis() {
  local kind=$1 run=$2
  local out="$pkg/nsis-$kind.exe" ok=0
  rm -f "$out"
  # makensis takes the files relative to the script's folder.
  run_timed "$(limit_of "$kind")" "$logs/pack-nsis-$kind.log" \
    /usr/bin/time -v -o "$logs/pack-nsis-$kind.time" makensis -V2 "$work/$kind/bench.nsi"
  [ "$rc" = 0 ] && [ -s "$out" ] && ok=1
  record "$kind" pack nsis "$run" "$elapsed" "$ok" "$(peak_of "$logs/pack-nsis-$kind.time")"
}

verify() { python3 "$here/verify.py" "$1" "$work/$2/manifest.txt" "$3" 2>>"$4"; }

round_ours() {
  local kind=$1 run=$2
  local guid ok=0 log="$logs/install-ours-$kind.log"
  guid=$(guid_of "$kind")
  clean "$kind"
  run_timed "$(limit_of "$kind")" "$log" wine "C:\\bench\\pkg\\ours-$kind.exe"
  [ "$rc" = 1 ] && verify present "$kind" "$drive/bench/ours/$kind" "$log" && ok=1
  [ "$ok" = 1 ] || echo "bench: $kind run $run: our install failed (exit $rc, see $log)" >&2
  record "$kind" install ours "$run" "$elapsed" "$ok"
  if [ "$ok" = 0 ]; then
    record "$kind" uninstall ours "$run" 0 0
    return 0
  fi
  ok=0
  log="$logs/uninstall-ours-$kind.log"
  local uninstaller="C:\\Program Files (x86)\\QB-Vantor\\$guid\\vtuninst.exe"
  # A quiet uninstall reports its outcome (0: removed); the wizard's ends with 1 in every case.
  local want=1
  if [ "$uninstall_mode" = quiet ]; then
    want=0
    run_timed "$(limit_of "$kind")" "$log" wine "$uninstaller" "-UnInstall/$guid" /quiet
  else
    run_timed "$(limit_of "$kind")" "$log" wine "$driver" "$uninstaller" "$guid"
  fi
  [ "$rc" = "$want" ] && verify absent "$kind" "$drive/bench/ours/$kind" "$log" && ok=1
  [ "$ok" = 1 ] || echo "bench: $kind run $run: our uninstall failed (exit $rc, see $log)" >&2
  record "$kind" uninstall ours "$run" "$elapsed" "$ok"
}

round_nsis() {
  local kind=$1 run=$2
  local ok=0 log="$logs/install-nsis-$kind.log" folder="C:\\bench\\nsis\\$kind"
  clean "$kind"
  run_timed "$(limit_of "$kind")" "$log" wine "C:\\bench\\pkg\\nsis-$kind.exe" /S "/D=$folder"
  [ "$rc" = 0 ] && verify present "$kind" "$drive/bench/nsis/$kind" "$log" && ok=1
  [ "$ok" = 1 ] || echo "bench: $kind run $run: the NSIS install failed (exit $rc, see $log)" >&2
  record "$kind" install nsis "$run" "$elapsed" "$ok"
  if [ "$ok" = 0 ]; then
    record "$kind" uninstall nsis "$run" 0 0
    return 0
  fi
  ok=0
  log="$logs/uninstall-nsis-$kind.log"
  # "_?=" runs the uninstaller in place and makes it wait for its work,
  # instead of handing over to a copy in the temporary folder and returning.
  run_timed "$(limit_of "$kind")" "$log" wine "$folder\\uninst.exe" /S "_?=$folder"
  [ "$rc" = 0 ] && verify absent "$kind" "$drive/bench/nsis/$kind" "$log" && ok=1
  [ "$ok" = 1 ] || echo "bench: $kind run $run: the NSIS uninstall failed (exit $rc, see $log)" >&2
  record "$kind" uninstall nsis "$run" "$elapsed" "$ok"
}

# The system's cabinet tool alone on the cabinet inside our installer: what
# expanding the payload costs at the least.
round_floor() {
  local kind=$1 run=$2
  local ok=0 log="$logs/floor-$kind.log"
  clean "$kind" files-only
  mkdir -p "$drive/bench/floor/$kind"
  run_timed "$(limit_of "$kind")" "$log" \
    wine 'C:\windows\syswow64\extrac32.exe' /y /e /l "C:\\bench\\floor\\$kind" "C:\\bench\\pkg\\ours-$kind.cab"
  [ "$rc" = 0 ] && verify present "$kind" "$drive/bench/floor/$kind" "$log" && ok=1
  [ "$ok" = 1 ] || echo "bench: $kind run $run: extrac32 failed (exit $rc, see $log)" >&2
  record "$kind" install extrac32 "$run" "$elapsed" "$ok"
}

# Fixed overhead: both installers of a payload of one small file.
tiny_sizes() {
  local dir="$work/tiny"
  mkdir -p "$dir/files"
  printf 'x\n' >"$dir/files/one.txt"
  printf '%s  one.txt\n' "$(sha256sum "$dir/files/one.txt" | cut -d' ' -f1)" >"$dir/manifest.txt"
  printf '[Vantor-Init]\nInstPgmName=Bench tiny\nInstallGUID=%s\nInstOptSilentFull=1\nInstOsVer=111111111111111111111111\n[Vantor-Copy-Base]\nInstFolderBase=0\nInstFolderNext=C:\\bench\\ours\\tiny\n' \
    "$(guid_of tiny)" >"$dir/Setup.ini"
  python3 "$here/nsis_script.py" "$dir/manifest.txt" BenchNsis-tiny "$pkg/nsis-tiny.exe" >"$dir/bench.nsi"
  "$pack" build "$dir" --stub "$stub" --output "$pkg/ours-tiny.exe" >"$logs/pack-ours-tiny.log" 2>&1 &&
    record tiny size ours 1 "$(stat -c %s "$pkg/ours-tiny.exe")" 1
  makensis -V2 "$dir/bench.nsi" >"$logs/pack-nsis-tiny.log" 2>&1 &&
    record tiny size nsis 1 "$(stat -c %s "$pkg/nsis-tiny.exe")" 1
  record tiny size stub 1 "$(stat -c %s "$stub")" 1
}

echo "bench: runs $runs, payloads ${kinds[*]}, our uninstall by $uninstall_mode; results in $csv" >&2
tiny_sizes
for kind in "${kinds[@]}"; do
  prepare_payload "$kind"
  echo "bench: $kind: packaging" >&2
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) = 1 ]; then pack_ours "$kind" "$run"; pack_nsis "$kind" "$run"
    else pack_nsis "$kind" "$run"; pack_ours "$kind" "$run"; fi
  done
  if [ ! -s "$pkg/ours-$kind.exe" ] || [ ! -s "$pkg/nsis-$kind.exe" ]; then
    echo "bench: $kind: packaging failed, see $logs/pack-*-$kind.log" >&2
    continue
  fi
  record "$kind" size ours 1 "$(stat -c %s "$pkg/ours-$kind.exe")" 1
  record "$kind" size nsis 1 "$(stat -c %s "$pkg/nsis-$kind.exe")" 1
  wrestool -x --raw --type=BINTYPE --name=551 "$pkg/ours-$kind.exe" >"$pkg/ours-$kind.cab"
  echo "bench: $kind: install and uninstall" >&2
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) = 1 ]; then round_ours "$kind" "$run"; round_nsis "$kind" "$run"
    else round_nsis "$kind" "$run"; round_ours "$kind" "$run"; fi
    round_floor "$kind" "$run"
  done
  clean "$kind"
  rm -f "$pkg/ours-$kind.cab"
done

python3 "$here/report.py" "$csv"
