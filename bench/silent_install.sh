#!/usr/bin/env bash
# Benchmark: packing and silent install of generated payloads under Wine.
#   bench/silent_install.sh [small|many|big]...   (default: small many)
# Payloads: small = 200 files / 20 MB in 3 levels; many = 5,000 files of
# 1-16 KB, 250 each in 20 folders of one subfolder (the generator is kept as
# it was, so figures stay comparable); big = 4 x 100 MB, half text, half
# random.
# Prints the median of 5 runs for packing and for the silent install, and for
# comparison the system's extrac32 alone on the same cabinet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench"
pack="$root/build/host/bin/vantor-pack"
stub="$root/build/win32/bin/vantor.exe"
[ -x "$pack" ] && [ -f "$stub" ] || { echo "bench: run scripts/build first" >&2; exit 1; }
# shellcheck source=scripts/wine-env
. "$root/scripts/wine-env"
vantor_wine_up
trap vantor_wine_down EXIT

make_payload() {
  local kind=$1 dir=$2
  rm -rf "$dir"; mkdir -p "$dir/files"
  python3 - "$kind" "$dir/files" <<'PY'
import os, random, sys
kind, base = sys.argv[1], sys.argv[2]
rng = random.Random(7)
text = (b"The quick brown fox jumps over the lazy dog. " * 64)
def blob(size):
    half = size // 2
    return (text * (half // len(text) + 1))[:half] + rng.randbytes(size - half)
if kind == "small":
    for i in range(200):
        d = os.path.join(base, "a%d" % (i % 4), "b%d" % (i % 3), "c%d" % (i % 2))
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "f%03d.bin" % i), "wb").write(blob(100 * 1024))
elif kind == "many":
    for i in range(5000):
        d = os.path.join(base, "d%02d" % (i % 20), "e%02d" % (i % 10))
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "f%04d.dat" % i), "wb").write(blob(rng.randint(1024, 16384)))
else:
    for i in range(4):
        open(os.path.join(base, "big%d.bin" % i), "wb").write(blob(100 * 1024 * 1024))
PY
  cat > "$dir/Setup.ini" <<INI
[Vantor-Init]
InstPgmName=Bench $kind
InstallGUID={BE5C0000-0000-4000-8000-00000000$(printf '%04d' ${#kind})}
InstOptSilentFull=1
InstOsVer=111111111111111111111111
InstOptSilentErrPop=1
[Vantor-Copy-Base]
InstFolderBase=4
InstFolderNext=Bench $kind
INI
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }

for kind in "${@:-small many}"; do
  for k in $kind; do
    dir="$work/$k"; make_payload "$k" "$dir"
    out="$work/$k-setup.exe"
    packs=(); installs=(); extracts=()
    for run in 1 2 3 4 5; do
      packs+=("$(seconds "$pack" build "$dir" --stub "$stub" --output "$out")")
      pf="$WINEPREFIX/drive_c/Program Files (x86)"
      rm -rf "$pf/Bench $k" "$pf/QB-Vantor/{BE5C0000-0000-4000-8000-00000000$(printf '%04d' ${#k})}"
      installs+=("$(seconds wine "$out")")
      cab="$work/$k.cab"; wrestool -x --raw --type=BINTYPE --name=551 "$out" > "$cab"
      rm -rf "$work/$k-x"; mkdir -p "$work/$k-x"
      extracts+=("$(seconds wine 'C:\windows\system32\extrac32.exe' /y /e /l "$(winepath -w "$work/$k-x")" "$(winepath -w "$cab")")")
    done
    printf '%-6s pack %6.2f s   silent install %6.2f s   extrac32 alone %6.2f s   (medians of 5)\n' "$k" \
      "$(printf '%s\n' "${packs[@]}" | median)" "$(printf '%s\n' "${installs[@]}" | median)" \
      "$(printf '%s\n' "${extracts[@]}" | median)"
  done
done
