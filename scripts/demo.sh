#!/usr/bin/env bash
# Tries the whole road by hand on this machine: builds a demo configuration whose account service is the
# loopback stand-in (its certificate trusted through the extra-CA setting), starts that stand-in, and starts
# the application signed in, with the stand-in engine in its resource directory. Closing the application
# stops the stand-ins. Arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-demo"
port=${OMR_DEMO_ACCOUNT_PORT:-48600}

"$root/scripts/setup.sh"
# The stand-ins come with the test tree: the build's own CA (made by the build) and the engine launcher
# in the resource directory. Only the application and the CA are built.
cmake -S "$root" -B "$build" -DOMR_BUILD_TESTS=ON -DOMR_TEST_HOOKS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DOMR_EXTRA_CA_FILE="$build/test-ca/ca.pem" -DOMR_ACCOUNT_HOST="127.0.0.1:$port" >/dev/null
cmake --build "$build" -j"$(nproc)" --target melvar-omr-desktop test_ca

# What the stand-in engine answers every recognition with: a score of three pages and three parts.
score="$build/demo-score.musicxml"
node --input-type=module -e "
  import { writeFileSync } from 'node:fs'
  import { makeScore } from '$root/tests/fixtures/scores/makeScore.mjs'
  writeFileSync(process.argv[1], makeScore({ pages: 3, parts: 3, title: '演示练习曲', composer: '澄岚' }))
" "$score"

node "$root/tests/standins/account/server.mjs" "$build" &
account=$!
trap 'kill "$account" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$account" 2>/dev/null || { echo "demo: the account stand-in did not start" >&2; exit 1; }
  sleep 0.1
done

# The stand-in service accepts every token; the sign-in link signs the demo user in at start.
OMR_STANDIN_SCORE="$score" "$build/host/melvar-omr-desktop" "melvar-omr://callback?token=demo-$(date +%s)" "$@"
