#!/usr/bin/env bash
# The Windows installer as a user meets it, in the wine prefix WINEPREFIX (the CI's Windows stage
# runs it after the x86_64 tests; it also runs on its own after `cmake --build --preset
# mingw-x86_64`, in a prefix of its own): cpack makes the NSIS installer and the zip; the installer
# installs silently into a temporary folder; the installed kvectl.exe and TavrinSystemUpdate-text.exe
# run from there, and a host linked by lld-link against the installed MSVC import library runs on
# the installed DLL; the uninstaller removes everything again, silently: nothing is left in the
# folder, the registry or the prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
: "${WINEPREFIX:?the wine prefix to install into}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
source scripts/wine-common.sh
# What must succeed under wine here is tried three times (`tries`).

(cd build/mingw-x86_64 && cpack)
installer=$(ls build/mingw-x86_64/KVEdevice-*-AMD64.exe)
ls build/mingw-x86_64/KVEdevice-*-AMD64.zip
version=$(sed -n 's/^project(KVEdevice VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# What the prefix holds besides temporary files: the same before the install and after the
# uninstall.
prefix_files() {
  (cd "$WINEPREFIX/drive_c" && find . -iregex '.*/temp\(/.*\)?' -prune -o -print | sort)
}
uninstall_keys=('HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KVEdevice'
                'HKLM\Software\KVEdevice developers\KVEdevice')
before=$(prefix_files)
target=$(mktemp -d "${TMPDIR:-/tmp}/kve-installed.XXXXXX")
rmdir "$target"
target_windows=$("$wine64" winepath -w "$target" 2>/dev/null)
tries 3 timeout 300 "$wine64" "$installer" /S "/D=$target_windows" </dev/null
# The installed program's --version: its output, once it named the project's version.
installed_version() {
  out=$(timeout 60 "$wine64" "$target/bin/$1.exe" --version </dev/null 2>&1) && [[ "$out" == *"$version"* ]]
}
for program in kvectl TavrinSystemUpdate-text; do
  if ! tries 3 installed_version "$program"; then echo "the installed $program.exe does not run: $out"; exit 1; fi
  echo "$program.exe --version: $out"
done
for key in "${uninstall_keys[@]}"; do
  tries 3 "$wine64" reg query "$key" >/dev/null 2>&1 || { echo "the installer did not register $key"; exit 1; }
done
# A host of the MSVC toolchain's kind links against the installed KVEdevice.lib and runs on the
# installed DLL.
msvc_host=$(mktemp -d "${TMPDIR:-/tmp}/kve-msvc-host.XXXXXX")
clang --target=x86_64-pc-windows-msvc -c tests/packaging/msvc_host.c -o "$msvc_host/host.obj"
lld-link /nologo /nodefaultlib /entry:entry /subsystem:console "$msvc_host/host.obj" \
  "$target/lib/KVEdevice.lib" /usr/x86_64-w64-mingw32/lib/libkernel32.a /out:"$msvc_host/host.exe"
target_bin=$("$wine64" winepath -w "$target/bin" 2>/dev/null)
# The host exits with 42 once the library started.
host_ran() {
  status=0
  WINEPATH=$target_bin timeout 60 "$wine64" "$msvc_host/host.exe" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 42 ]
}
ran=yes
tries 3 host_ran || ran=no
rm -rf "$msvc_host"
if [ "$ran" = no ]; then echo "the MSVC-linked host did not start the library (status $status)"; exit 1; fi
# The uninstaller runs a copy of itself from the temporary folder and returns at once; the copy
# removes the folder when it is done.
tries 3 timeout 300 "$wine64" "$target/Uninstall.exe" /S </dev/null
for _ in $(seq 1 120); do
  [ -e "$target" ] || break
  sleep 1
done
if [ -e "$target" ]; then echo "left after the uninstall:"; find "$target"; exit 1; fi
for key in "${uninstall_keys[@]}"; do
  if "$wine64" reg query "$key" >/dev/null 2>&1; then echo "left after the uninstall: $key"; exit 1; fi
done
if ! diff <(echo "$before") <(prefix_files); then echo "the uninstall left the files above"; exit 1; fi
echo "installed, ran and uninstalled silently"
