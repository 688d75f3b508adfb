// Children a test file starts (displays, drivers and their hosts, buses) end with it, also when the file
// fails half-way or is stopped by a signal: node itself leaves its children running.
import { readFileSync, readdirSync } from 'node:fs'

const children = new Set()

function descendants(pid) {
  const found = []
  let tasks = []
  try {
    tasks = readdirSync(`/proc/${pid}/task`)
  } catch {
    return found
  }
  for (const task of tasks) {
    let list = ''
    try {
      list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8')
    } catch {
      continue
    }
    for (const child of list.split(' ').filter(Boolean).map(Number)) found.push(child, ...descendants(child))
  }
  return found
}

function reapAll() {
  for (const child of children) {
    // Children first found, then all of them killed: a driver's host would otherwise be left to itself.
    for (const pid of [child.pid, ...descendants(child.pid)]) {
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // gone already
      }
    }
  }
  children.clear()
}

/** Registers a spawned child to be killed, with everything below it, when this process ends. */
export function reaped(child) {
  children.add(child)
  child.once('exit', () => children.delete(child))
  return child
}

process.once('exit', reapAll)
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    reapAll()
    process.kill(process.pid, signal)
  })
}
