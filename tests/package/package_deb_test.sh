#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of the product tree TREE (configured for /usr by
# package_product_only): `cpack -G DEB` gives morven_VERSION_ARCH.deb and
# its debug symbols morven-dbgsym_VERSION_ARCH.ddeb; the test lists the
# package's contents, shows its Depends and Recommends, runs lintian
# (no errors), installs it with apt-get on this machine, checks what it
# installed (morven runs a script headless, --version once morven has it,
# the manual pages, the desktop entry, pkg-config and a C client built with
# it against the installed libmorvenvisa.so.1), and removes it again, also
# when a check fails.
#   package_deb_test.sh TREE VERSION CLIENT_C
# Needs root or sudo without a password (skipped otherwise, saying so), and
# a machine where morven is not installed already.
set -euo pipefail
tree=$1 version=$2 client=$3

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
else
  echo "SKIPPED: installing the package needs root or sudo without a password"
  exit 0
fi
if dpkg-query -W -f='${Status}' morven 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIPPED: morven is installed on this machine already; the test would remove it"
  exit 0
fi
for tool in cpack dpkg-deb lintian apt-get pkg-config man; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 0; }
done

# One run at a time on the machine (other build folders run this test too).
exec 9>/tmp/morven-package-test.lock
flock -w 600 9

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
deb=morven_${version}_${arch}.deb
cd "$tree"
rm -f morven_*.deb morven-dbgsym_*.ddeb
echo "== cpack -G DEB"
cpack -G DEB > cpack.log 2>&1 || { cat cpack.log; exit 1; }
[ -f "$deb" ] || { echo "cpack did not write $deb:"; ls; cat cpack.log; exit 1; }
ddeb=morven-dbgsym_${version}_${arch}.ddeb
[ -f "$ddeb" ] || { echo "cpack did not write the debug symbols $ddeb:"; ls; exit 1; }

echo "== dpkg-deb -c $deb"
dpkg-deb -c "$deb" | tee contents.txt
for path in ./usr/bin/morven "./usr/lib/$multiarch/libmorvenvisa.so.1" \
            "./usr/lib/$multiarch/morven/libmorven.so" "./usr/lib/$multiarch/morven/libmorvenui.so" \
            ./usr/share/man/man1/morven.1.gz ./usr/share/man/man1/morven-serve.1.gz \
            ./usr/share/man/man7/morvenvisa.7.gz ./usr/bin/morven-serve \
            ./usr/share/applications/morven.desktop ./usr/share/metainfo/org.morven.Morven.metainfo.xml \
            ./usr/share/doc/morven/copyright ./usr/share/morven/devices/default.yaml \
            "./usr/lib/$multiarch/pkgconfig/morvenvisa.pc"; do
  grep -q " $path\( \|$\)" contents.txt || { echo "not in the package: $path"; exit 1; }
done
echo "== the debug symbols: $ddeb"
dpkg-deb -c "$ddeb" > dbgsym-contents.txt
grep "/usr/lib/debug/.build-id/.*\.debug$" dbgsym-contents.txt || { echo "$ddeb holds no debug symbols"; exit 1; }

echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
depends=$(dpkg-deb -f "$deb" Depends)
# What the binaries link, found by dpkg-shlibdeps.
for lib in libc6 libstdc++6 libyaml-cpp libfmt libqt6widgets6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
# libusb-1.0 is loaded with dlopen when a USB resource is used.
grep -q "libusb-1.0-0" <<<"$(dpkg-deb -f "$deb" Recommends)" || { echo "Recommends lacks libusb-1.0-0"; exit 1; }

echo "== lintian"
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" || lintian_status=$?
[ "$lintian_status" -eq 0 ] || { echo "lintian reports errors ($lintian_status)"; exit 1; }

echo "== apt-get install ./$deb"
remove() {
  echo "== apt-get remove --purge morven"
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=300 remove --purge -y morven
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y "./$deb"

work=$(mktemp -d)
trap 'remove; rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen MORVEN_LAN_DISCOVERY=off
unset MORVEN_VISA_LIBRARY MORVEN_SIM_DEVICES LD_LIBRARY_PATH PKG_CONFIG_PATH MORVEN_REGISTRY_ROOT
mkdir -p "$work/registry"
export MORVEN_REGISTRY_ROOT=$work/registry MORVEN_HEADLESS_POPUP_WAIT=0

echo "== the installed morven"
[ "$(command -v morven)" = /usr/bin/morven ] || { echo "morven is not /usr/bin/morven"; exit 1; }
if /usr/bin/morven --help 2>&1 | grep -q -- "--version"; then
  out=$(/usr/bin/morven --version)
  echo "$out"
  grep -q "$version" <<<"$out" || { echo "morven --version does not say $version"; exit 1; }
fi
printf 'open GPIB0::5::INSTR\ncloseall\n' > "$work/open.txt"
out=$(/usr/bin/morven --headless --script "$work/open.txt")
echo "$out"
grep -q "open GPIB0::5::INSTR -> " <<<"$out" || { echo "the installed morven did not open GPIB0::5::INSTR"; exit 1; }

echo "== manual pages"
man -w morven
man -w morven-serve
man -w 7 morvenvisa
echo "== desktop entry"
[ -f /usr/share/applications/morven.desktop ]
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/morven.desktop; fi
echo "== libmorvenvisa.so.1"
readelf -d "/usr/lib/$multiarch/libmorvenvisa.so.1" | grep "SONAME"
libs=$(pkg-config --libs morvenvisa | xargs)
echo "pkg-config --libs morvenvisa: $libs"
[ "$libs" = "-lmorvenvisa" ] || { echo "expected -lmorvenvisa"; exit 1; }
cc -std=c11 -Wall -Werror "$client" $(pkg-config --cflags --libs morvenvisa) -o "$work/client"
answer=$("$work/client")
[ "$answer" = "MORVEN,SIM-DMM,0,1.0" ] || { echo "the C client read \"$answer\""; exit 1; }
echo "the C client: $answer"
trap - EXIT
remove
rm -rf "$work"
[ ! -e /usr/bin/morven ] || { echo "/usr/bin/morven is still there after the removal"; exit 1; }
echo "== installed, checked and removed: $deb"
