#!/usr/bin/env bash
# Builds the .deb of a build folder, unpacks it into a throwaway root and
# runs the command from there with no LD_LIBRARY_PATH and no registry: the
# installed program must find its libraries (RPATH) and the component
# module (beside the runtime) by itself. Checks the package's control
# files, the service unit's sandbox and the default settings too.
# Arguments: build folder, then the install prefix and the folders under it
# (bin, libraries, unit) and the settings folder, as configured.
set -euo pipefail
build="$1" prefix="$2" bindir="$3" libdir="$4" unitdir="$5" etc_dir="$6"

if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "dpkg-deb or cpack missing: skipped"
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; exit 1; }
deb="$(ls "$work"/out/quillmark_*.deb)"
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# The control part: the settings file is a conffile, the scripts parse.
grep -qx "$etc_dir/quillmark.env" "$work/control/conffiles" || fail "conffiles: $(cat "$work/control/conffiles")"
grep -q '^Depends: adduser' "$work/control/control" || fail "no Depends on adduser"
for script in postinst prerm postrm; do
  [[ -x "$work/control/$script" ]] || { fail "$script missing or not executable"; continue; }
  sh -n "$work/control/$script" || fail "$script does not parse"
done
grep -q -- "init --db \"sqlite:\$db.new\" --admin admin" "$work/control/postinst" ||
  fail "postinst does not create the first administrator"

# The layout.
bin="$root$prefix/$bindir/quillmark"
lib="$root$prefix/$libdir"
for file in "$bin" "$lib/libquillmark.so" "$lib/libquillmark_runtime.so" \
    "$lib/libquillmark_data.so" "$lib/libquillmark_history.so" \
    "$root$prefix/$unitdir/quillmark.service" "$root$etc_dir/quillmark.env"; do
  [[ -f "$file" ]] || fail "not in the package: ${file#"$root"}"
done

# RUNPATHs relative to the files themselves, none naming the build folder;
# no stack or text the service's MemoryDenyWriteExecute would refuse.
relative="$(realpath -m --relative-to="/$bindir" "/$libdir")"
for elf in "$bin" "$lib"/*.so; do
  want='$ORIGIN'
  [[ "$elf" == "$bin" ]] && want="\$ORIGIN/$relative"
  runpath="$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  [[ "$runpath" == "$want" ]] || fail "${elf##*/}: RUNPATH \"$runpath\", want \"$want\""
  readelf -lW "$elf" | grep -q 'GNU_STACK.*RWE' && fail "${elf##*/}: executable stack"
  readelf -d "$elf" | grep -q TEXTREL && fail "${elf##*/}: text relocations"
done

# Run from the unpacked root: no library path, an empty registry.
run() {
  env -u LD_LIBRARY_PATH HOME="$work/home" QUILLMARK_REGISTRY="$work/registry" "$bin" "$@"
}
mkdir -p "$work/home"
version="$(sed -n 's/^Version: //p' "$work/control/control")"
if run --version >"$work/out.txt" 2>&1; then
  grep -qx "quillmark $version" "$work/out.txt" || fail "--version, package $version: $(cat "$work/out.txt")"
else
  fail "quillmark --version: $(cat "$work/out.txt")"
fi
db="sqlite:$work/site.db"
if run init --db "$db" --admin admin >"$work/out.txt" 2>&1; then
  grep -q 'Created the system administrator "admin" with the password' "$work/out.txt" ||
    fail "init printed: $(cat "$work/out.txt")"
else
  fail "init: $(cat "$work/out.txt")"
fi
if run call ClassSet --db "$db" --session 'userid=1&userpower=9' >"$work/out.txt" 2>&1; then
  grep -q '<!-- Quillmark -->' "$work/out.txt" || fail "call printed: $(head -c 300 "$work/out.txt")"
else
  fail "call without a registry: $(cat "$work/out.txt")"
fi
run register >"$work/out.txt" 2>&1 || fail "register: $(cat "$work/out.txt")"
[[ -f "$work/registry" ]] && grep -qxF "Quillmark.DataConn	$lib/libquillmark.so" "$work/registry" ||
  fail "register wrote: $(cat "$work/registry" 2>/dev/null)"

# The unit's key lines, each exactly.
unit="$root$prefix/$unitdir/quillmark.service"
expected=(
  "User=quillmark" "Group=quillmark" "EnvironmentFile=$etc_dir/quillmark.env"
  "ExecStart=$prefix/$bindir/quillmark serve" "StateDirectory=quillmark" "UMask=0077"
  "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes"
  "PrivateDevices=yes" "ProtectKernelTunables=yes" "ProtectKernelModules=yes"
  "ProtectKernelLogs=yes" "ProtectControlGroups=yes" "RestrictNamespaces=yes"
  "RestrictRealtime=yes" "LockPersonality=yes" "MemoryDenyWriteExecute=yes"
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" "SystemCallFilter=@system-service"
  "SystemCallArchitectures=native" "CapabilityBoundingSet=" "WantedBy=multi-user.target"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" "$unit" || fail "unit lacks the line $line"
done

# The default settings: the database in the state folder, the loopback
# address, and only names the README documents (a misspelt one would be
# ignored without a word).
env_file="$root$etc_dir/quillmark.env"
grep -qx 'QUILLMARK_DB=sqlite:/var/lib/quillmark/site.db' "$env_file" || fail "env: no QUILLMARK_DB"
grep -qx 'QUILLMARK_LISTEN=127.0.0.1:8080' "$env_file" || fail "env: no QUILLMARK_LISTEN"
readme="$(find "$root" -name README.md | head -n 1)"
for name in $(grep -o 'QUILLMARK_[A-Z_]*' "$env_file" | sort -u); do
  grep -q "\`$name[\`=]" "$readme" || fail "env: $name is not a documented setting"
done

# systemd's own reading of the unit, with ExecStart on the unpacked program;
# any warning (an unknown key, a bad value) counts.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=$prefix/$bindir/quillmark|ExecStart=$bin|" "$unit" >"$work/unit/quillmark.service"
  if ! systemd-analyze verify "$work/unit/quillmark.service" >"$work/verify.txt" 2>&1 ||
      [[ -s "$work/verify.txt" ]]; then
    fail "systemd-analyze verify: $(cat "$work/verify.txt")"
  fi
else
  echo "systemd-analyze missing: the unit was not verified"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed: ${deb##*/}"
