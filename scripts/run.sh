#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the application and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DOMR_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
exec "$root/build/host/melvar-omr-desktop" "$@"
