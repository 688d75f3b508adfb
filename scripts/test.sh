#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test configuration and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Loopback stand-ins: TLS trusts the build tree's test CA (made by the build; it also carries the CA under
# tests/fixtures/tls); the account service and the update server on fixed ports, the update server signing
# with the test key under tests/fixtures/updater.
# The stand-ins' ports differ per checkout, so that test runs in several checkouts never meet, and lie below
# the kernel's ephemeral range (from 32768), where no outgoing connection or port-0 listener can hold them.
account_port=$(( 20000 + $(printf %s "$root" | cksum | cut -d' ' -f1) % 6000 ))
update_port=$(( account_port + 6000 ))
loopback_settings=(-DOMR_EXTRA_CA_FILE="$root/build-test/test-ca/ca.pem" -DOMR_UPDATE_HOST=127.0.0.1:$update_port
  -DOMR_ACCOUNT_HOST=127.0.0.1:$account_port
  -DOMR_UPDATER_PUBKEY="$(base64 -w0 "$root/tests/fixtures/updater/test.pub")")
"$root/scripts/build.sh" "$root/build-test" -DOMR_BUILD_TESTS=ON -DOMR_TEST_HOOKS=ON "${loopback_settings[@]}"
ctest --test-dir "$root/build-test" --output-on-failure -j"$(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 ))" "$@"
