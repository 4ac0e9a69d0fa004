#!/usr/bin/env bash
# Builds the installer and the demo release (build/release: install, install_data.tav and the
# release documents), and only that, then runs the installer from that directory, as an operator would:
#   scripts/demo.sh          the full-screen installer (on a terminal; otherwise as "auto")
#   scripts/demo.sh auto     an automated install into a fresh temporary root, whose tree it shows
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF \
  -DINSTALLER_RELEASE_CHECKS=OFF >/dev/null
cmake --build build --target release

cd build/release
mode=${1:-}
if [[ -z $mode && -t 0 && -t 1 ]]; then
  echo "Starting the installer in $(pwd). Choose a root of your own in the directory form"
  echo "(the default is /tavrin/); ESC at the menu leaves without installing."
  exec ./install
fi

root=$(mktemp -d /tmp/tavrin-demo-XXXXXX)/tavrin
./install auto "$root"
echo
echo "Installed tree under $root:"
(cd "$root" && find . -mindepth 1 | sort | sed 's|^\./|  |')
