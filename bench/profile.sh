#!/usr/bin/env bash
# Where the time of one install and one uninstall goes, ours and NSIS, on a
# payload that bench/compare.sh has made (its installers stay in the bench
# prefix).
#
#   bench/profile.sh small|many|big
#
# For each installer, in build/bench/profile/KIND-*:
#   *-poll.txt     bench/folder_poller.py over the install folder and the
#                  temporary folder during the install, and over the install
#                  folder during the uninstall: when files appear and go
#   *-server.txt   Wine server requests of the run by name (a wineserver of
#                  its own with -d1, so the prefix must be idle: no compare.sh
#                  at the same time), with the count per payload file
#   *-strace.txt   system calls of the run (strace -c -f)
# Our uninstall goes through its wizard unless the installer knows "/quiet"
# (as in compare.sh); the driver's own window polling is in its counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
work="$root/build/bench"
driver="$root/build/win32/tests/uninstall_wizard_driver.exe"
kind=${1:-}
case "$kind" in small | many | big) ;; *) echo "usage: bench/profile.sh small|many|big" >&2; exit 2 ;; esac

export VANTOR_WINE_DIR="$work/wine"
# shellcheck source=scripts/wine-env
. "$root/scripts/wine-env"
vantor_wine_up
trap vantor_wine_down EXIT
drive="$WINEPREFIX/drive_c"
# shellcheck source=bench/common.sh
. "$here/common.sh"

if [ ! -f "$drive/bench/pkg/ours-$kind.exe" ] || [ ! -f "$drive/bench/pkg/nsis-$kind.exe" ]; then
  echo "profile: run bench/compare.sh $kind first" >&2
  exit 1
fi
out="$work/profile"
mkdir -p "$out"
files=$(wc -l <"$work/$kind/manifest.txt")
guid=$(guid_of "$kind")
temp=$(echo "$drive"/users/*/Temp)
uninstaller="C:\\Program Files (x86)\\QB-Vantor\\$guid\\vtuninst.exe"
uninstall_mode=${VANTOR_BENCH_UNINSTALL:-wizard}
# The shipped stub is packed: the option is looked for in the program as linked.
if [ -z "${VANTOR_BENCH_UNINSTALL:-}" ] && LC_ALL=C grep -aqi -e '/quiet' -e '/.q.u.i.e.t' "$root/build/win32/bin/vantor.linked.exe"; then
  uninstall_mode=quiet
fi

install_cmd() {
  case "$1" in
    ours) printf '%s\n' "wine C:\\bench\\pkg\\ours-$kind.exe" ;;
    nsis) printf '%s\n' "wine C:\\bench\\pkg\\nsis-$kind.exe /S /D=C:\\bench\\nsis\\$kind" ;;
  esac
}
run_install() {
  case "$1" in
    ours) wine "C:\\bench\\pkg\\ours-$kind.exe" ;;
    nsis) wine "C:\\bench\\pkg\\nsis-$kind.exe" /S "/D=C:\\bench\\nsis\\$kind" ;;
  esac
}
run_uninstall() {
  case "$1:$uninstall_mode" in
    ours:quiet) wine "$uninstaller" "-UnInstall/$guid" /quiet ;;
    ours:wizard) wine "$driver" "$uninstaller" "$guid" ;;
    nsis:*) wine "C:\\bench\\nsis\\$kind\\uninst.exe" /S "_?=C:\\bench\\nsis\\$kind" ;;
  esac
}
export -f run_install run_uninstall
export kind guid uninstaller uninstall_mode driver

# Requests by name from a +server trace on stdin: "name count", most first.
server_counts() {
  awk '$1 ~ /^[0-9a-f]+:$/ && $2 ~ /^[a-z_0-9]+\(/ {
         name = $2; sub(/\(.*/, "", name)
         if ($0 !~ /\) = /) { n[name]++; total++ }
       }
       END { for (k in n) print n[k], k | "sort -rn"; close("sort -rn"); print total, "in all" }'
}

# The 20 busiest calls of each table of an strace -c summary (a 32-bit
# program gets a table of its own after the 64-bit one).
strace_top() {
  awk '/^System call usage summary|^% time/ { n = 0; print; next } { if (++n <= 22) print }' "$1"
}

# Runs COMMAND under a wineserver of its own that traces every request into
# FILE, then brings the usual server back. The prefix must be idle.
server_trace() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  wineserver -f -d1 2>"$2" &
  local server=$!
  sleep 0.5
  bash -c "$1" >/dev/null 2>&1 || true
  wineserver -k >/dev/null 2>&1 || true
  wait "$server" 2>/dev/null || true
  vantor_wine_up
}

for who in ours nsis; do
  folder="$drive/bench/$who/$kind"
  echo "profile: $kind, $who" >&2

  clean "$kind"
  sync
  {
    echo "== install: $(install_cmd "$who")"
    python3 "$here/folder_poller.py" "$folder" "$temp" -- bash -c "run_install $who" || true
    echo "== uninstall"
    python3 "$here/folder_poller.py" "$folder" -- bash -c "run_uninstall $who" || true
  } >"$out/$kind-$who-poll.txt" 2>&1

  clean "$kind"
  sync
  server_trace "run_install $who" "$out/$kind-$who-install.trace"
  server_trace "run_uninstall $who" "$out/$kind-$who-uninstall.trace"
  {
    for step in install uninstall; do
      counts=$(server_counts <"$out/$kind-$who-$step.trace")
      total=$(tail -1 <<<"$counts" | cut -d' ' -f1)
      echo "== $step: $total server requests, $(awk -v t="$total" -v f="$files" 'BEGIN { printf "%.1f", t / f }') per payload file"
      sed -n '1,15p' <<<"$counts"
    done
  } >"$out/$kind-$who-server.txt"
  rm -f "$out/$kind-$who-install.trace" "$out/$kind-$who-uninstall.trace"

  clean "$kind"
  sync
  {
    echo "== install"
    strace -c -f -o "$out/strace.tmp" bash -c "run_install $who" >/dev/null 2>&1 || true
    strace_top "$out/strace.tmp"
    echo "== uninstall"
    strace -c -f -o "$out/strace.tmp" bash -c "run_uninstall $who" >/dev/null 2>&1 || true
    strace_top "$out/strace.tmp"
    rm -f "$out/strace.tmp"
  } >"$out/$kind-$who-strace.txt"
done
clean "$kind"
cat "$out/$kind"-*-server.txt
for f in "$out/$kind"-*-poll.txt; do echo "== $f"; grep -v '^  ' "$f"; done
