// Finds the host process of one launch (the driver starts it; its HOME is the launch's own).
import { readFileSync, readdirSync, readlinkSync } from 'node:fs'
import { hostBinary } from './harness.mjs'

export function hostPid(home, binary = hostBinary) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0')
      if (env.includes(`HOME=${home.path}`)) return Number(entry)
    } catch {
      // gone, or not ours to read
    }
  }
  return null
}
