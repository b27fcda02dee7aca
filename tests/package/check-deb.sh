#!/bin/bash
# Makes the Debian package from a build tree and checks that an installation of it works
# on a Debian 12 system: the files it puts where, a Depends field that covers every
# library the executable links and every QML module the application imports, and the
# unpacked executable running.
#   check-deb.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/out" "$work/root"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/kalvoro_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $deb; made: $(ls "$work/out")"

# The files.
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/kalvoro ./usr/share/applications/kalvoro.desktop; do
  grep -qx -- "$path" <<< "$files" || fail "$path missing"
done
for size in 16 32 64 128 256 512 1024; do
  grep -qx -- "./usr/share/icons/hicolor/${size}x${size}/apps/kalvoro.png" <<< "$files" ||
    fail "the ${size} px icon is missing"
done
! grep -q kalvoro-devserver <<< "$files" || fail "the development service is in the package"

# The declared dependencies, as package names.
depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || fail "no Depends field"
names=$(tr ',|' '\n\n' <<< "$depends" | sed 's/(.*)//; s/:any//; s/ //g' | sort -u)
declared() { grep -qx -- "$1" <<< "$names"; }

dpkg-deb -x "$deb" "$work/root"
binary="$work/root/usr/bin/kalvoro"

# Every library the executable needs resolves on this system and comes from a declared
# package (ldd lists the whole closure; the directly linked ones must be declared, the
# rest follow from their packages' own dependencies).
ldd_out=$(ldd "$binary")
! grep -q "not found" <<< "$ldd_out" || fail "unresolved libraries: $(grep 'not found' <<< "$ldd_out")"
for needed in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # "lib => path (address)", or for the dynamic loader "path (address)".
  path=$(awk -v lib="$needed" '($1 == lib && $2 == "=>") {print $3; exit}
    (substr($1, length($1) - length(lib)) == "/" lib) {print $1; exit}' <<< "$ldd_out")
  [[ -n $path ]] || fail "$needed not resolved by ldd"
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$real" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || true)
  package=${owner%%:*}
  [[ -n $package ]] || fail "no package owns $path"
  declared "$package" || fail "$needed comes from $package, which Depends does not name: $depends"
done

# Every QML module the application imports, with the modules those import in turn.
qml=$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)
pending=$(grep -rhoE '^import Qt[A-Za-z.]+' "$source/src" --include='*.qml' | awk '{print $2}' | sort -u)
seen=""
while [[ -n $pending ]]; do
  module=$(head -n1 <<< "$pending")
  pending=$(tail -n +2 <<< "$pending")
  grep -qx -- "$module" <<< "$seen" && continue
  seen+="$module"$'\n'
  # QtQml itself is built into the Qt Qml library, which the executable links.
  [[ $module == QtQml ]] && continue
  qmldir="$qml/${module//.//}/qmldir"
  [[ -f $qmldir ]] || fail "QML module $module is not installed here ($qmldir)"
  package=$(dpkg -S "$qmldir" | cut -d: -f1)
  declared "$package" || fail "QML module $module comes from $package, which Depends does not name: $depends"
  more=$(awk '($1 == "import" || $1 == "depends") && $2 ~ /^Qt/ {print $2}' "$qmldir")
  [[ -z $more ]] || pending+=$'\n'"$more"
  pending=$(sed '/^$/d' <<< "$pending")
done

# The unpacked program runs: it draws its icon set and exits.
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$binary" --export-iconset "$work/icons" ||
  fail "the packaged kalvoro did not run"
[[ $(ls "$work/icons" | wc -l) -eq 10 ]] || fail "the packaged kalvoro wrote $(ls "$work/icons" | wc -l) icons"

echo "$deb: $(stat -c %s "$deb") bytes; Depends: $depends"
rm -rf "$work"
