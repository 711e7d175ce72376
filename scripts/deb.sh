#!/usr/bin/env bash
# Builds the Debian packages (libkvr1, libkvr-dev, kvr-tools, python3-kvr)
# from a copy of the tracked files, runs lintian on them (failing on errors),
# and with "install" also installs them together, builds and runs host
# programs against the installed libkvr-dev alone (pkg-config and CMake),
# imports the Python module and runs the tools, then removes the packages.
# Usage: scripts/deb.sh [OUT_DIR] [install]   (default OUT_DIR build-deb)
# JOBS=N sets the parallel build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh deb
out=${1:-build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out"/src "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src"
# The tracked files as they are in the work tree, without builds or data.
git ls-files -z | tar --null -T - -cf - | tar -C "$out/src" -xf -
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b)
ls "$out"/*.deb
# Errors fail; warnings and notes are printed (docs/install.md lists the
# warnings kept and why).
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes

[ "${2:-}" = install ] || exit 0
packages=(libkvr1 libkvr-dev kvr-tools python3-kvr)
remove() { apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$out"/*.deb >/dev/null
work=$(mktemp -d)
trap 'remove; rm -rf "$work"' EXIT
# A host against the installed package alone: pkg-config, shared and static,
# and CMake's find_package without any prefix given.
cc "$root/tests/install/consumer/main.c" -o "$work/pc" $(pkg-config --cflags --libs kvr)
"$work/pc" | grep -q "kvr 1.2.1"
cc -static "$root/tests/install/consumer/main.c" -o "$work/pc-static" $(pkg-config --static --cflags --libs kvr)
"$work/pc-static" | grep -q "kvr 1.2.1"
cmake -S "$root/tests/install/consumer" -B "$work/cmake" -DEXAMPLE_SOURCE="$root/examples/host_example.c" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer" | grep -q "kvr 1.2.1"
ldd "$work/cmake/consumer" | grep -Eq "libkvr.so.1 => (/usr)?/lib/"
# The tools and the Python module as installed.
kvr info | grep -q "1.2.1"
(cd "$work" && kvr_demo >/dev/null)
(cd "$work" && /usr/bin/python3 -c "import kvr, numpy; c = kvr.Context('vq40c'); print('python3-kvr', kvr.__version__, c.quality(kvr.read_image('/usr/share/kvr-tools/samples/fvc2002-db2_101_1_0.png')))")
echo "packages installed together; hosts, tools and the Python module work against them"
