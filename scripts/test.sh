#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test configuration and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-test" -DOMR_BUILD_TESTS=ON -DOMR_TEST_HOOKS=ON
ctest --test-dir "$root/build-test" --output-on-failure -j"$(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 ))" "$@"
