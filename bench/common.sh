# shellcheck shell=bash
# Shared by bench/compare.sh and bench/profile.sh (sourced, after
# scripts/wine-env): the benchmark's product names and the clean-up between
# runs. Expects `drive` (the prefix's drive_c).

guid_of() {
  case "$1" in
    small) echo "{BE5C0000-0000-4000-8000-000000000001}" ;;
    many) echo "{BE5C0000-0000-4000-8000-000000000002}" ;;
    big) echo "{BE5C0000-0000-4000-8000-000000000003}" ;;
    tiny) echo "{BE5C0000-0000-4000-8000-000000000004}" ;;
  esac
}

# Removes what any earlier run of KIND left: install folders, our product
# data folder, temporary files and, unless "files-only" is given, both
# uninstall entries in both registry views.
clean() {
  local kind=$1 files_only=${2:-} guid temp
  guid=$(guid_of "$kind")
  : "${drive:?}"
  rm -rf "$drive/bench/ours/$kind" "$drive/bench/nsis/$kind" "$drive/bench/floor/$kind" \
    "$drive/Program Files (x86)/QB-Vantor/$guid" "$drive/Program Files/QB-Vantor/$guid"
  for temp in "$drive"/users/*/Temp "$drive"/users/*/AppData/Local/Temp "$drive/windows/temp"; do
    if [ -d "$temp" ]; then find "$temp" -mindepth 1 -delete 2>/dev/null || true; fi
  done
  [ -z "$files_only" ] || return 0
  local base='HKEY_LOCAL_MACHINE\Software' rest='Microsoft\Windows\CurrentVersion\Uninstall'
  mkdir -p "$drive/bench"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[-%s\\%s\\%s]\r\n[-%s\\Wow6432Node\\%s\\%s]\r\n[-%s\\%s\\BenchNsis-%s]\r\n[-%s\\Wow6432Node\\%s\\BenchNsis-%s]\r\n' \
    "$base" "$rest" "$guid" "$base" "$rest" "$guid" "$base" "$rest" "$kind" "$base" "$rest" "$kind" \
    >"$drive/bench/clean.reg"
  wine regedit /s 'C:\bench\clean.reg' </dev/null >/dev/null 2>&1 || true
}

