// Build step: node make_test_ca.mjs CA_FILE [ALSO_TRUSTED.pem…]
import { makeTestCa } from './test_ca.mjs'

const [caFile, ...alsoTrust] = process.argv.slice(2)
makeTestCa(caFile, alsoTrust)
