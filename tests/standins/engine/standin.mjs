#!/usr/bin/env node
// Stand-in for the recognition engine: one JSON object per line on stdin and stdout.
//
// Environment:
//   OMR_STANDIN_RECORD   directory for records: starts.jsonl (pid, parent, environment), requests.jsonl
//                        (each request line exactly as received), opened.jsonl (open_in_app paths)
//   OMR_STANDIN_CONTROL  JSON file of fault switches, read again for every start and every command:
//     { "start":    { "lines": [Line], "exit": Exit },
//       "commands": { "<cmd>": { "delayMs": n, "ok": false, "error": "text", "omitData": true,
//                                "before": [Line], "after": [Line], "exit": Exit,
//                                "duplicate": true, "hold": true, "closeStdin": true,
//                                "paced": [[ms, Line], …] } },
//       "recognize": { "progressCount": n, "padBytes": n },
//       "init": { "noReady": true } }
//     Line: a text (written with "\n"), {"json": value}, or {"base64": bytes written as they are};
//     {"stderr": base64} writes the bytes to standard error instead.
//     Exit: {"code": n} or {"signal": "SIGKILL"}. "paced" waits ms, writes the line, and so on, before the
//     command runs (a long run that reports as it goes). "hold" keeps a reply back until the next reply is out;
//     "closeStdin" after a command's reply stops reading, so the host's next write finds no reader.
import { execFileSync } from 'node:child_process'
import { appendFileSync, closeSync, existsSync, mkdirSync, readFileSync, readdirSync, writeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const scorePath = process.env.OMR_STANDIN_SCORE ?? join(here, '../../fixtures/scores/standin-score.musicxml')
const recordDir = process.env.OMR_STANDIN_RECORD
const workDir = join(tmpdir(), `omr-standin-${process.pid}`)
let pageCounter = 0
let held = []

function control() {
  const file = process.env.OMR_STANDIN_CONTROL
  if (!file || !existsSync(file)) return {}
  return JSON.parse(readFileSync(file, 'utf8'))
}

function record(name, value) {
  if (!recordDir) return
  mkdirSync(recordDir, { recursive: true })
  appendFileSync(join(recordDir, name), (typeof value === 'string' ? value : JSON.stringify(value)) + '\n')
}

// Plain blocking writes on fd 1 (or fd 2), so every line is out before the next step or the exit.
function writeBytes(bytes, fd = 1) {
  let offset = 0
  while (offset < bytes.length) {
    try {
      offset += writeSync(fd, bytes, offset, bytes.length - offset)
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error
    }
  }
}

function writeLine(line) {
  if (typeof line === 'string') return writeBytes(Buffer.from(line + '\n'))
  if (line.base64 !== undefined) return writeBytes(Buffer.from(line.base64, 'base64'))
  if (line.stderr !== undefined) return writeBytes(Buffer.from(line.stderr, 'base64'), 2)
  writeBytes(Buffer.from(JSON.stringify(line.json) + '\n'))
}

const send = (message) => writeBytes(Buffer.from(JSON.stringify(message) + '\n'))
const event = (name, data) => send(data === undefined ? { type: 'event', event: name } : { type: 'event', event: name, data })

function exitAs(exit) {
  if (exit.signal) process.kill(process.pid, exit.signal)
  process.exit(exit.code ?? 0)
}

function thumbnail(image) {
  const png = execFileSync('convert', [`${image}[0]`, '-thumbnail', '240x240', 'png:-'], { maxBuffer: 64 << 20 })
  return `data:image/png;base64,${png.toString('base64')}`
}

function preparePages(paths) {
  const pages = []
  for (const path of paths) {
    if (!existsSync(path)) throw new Error(`文件不存在: ${path}`)
    const images = []
    if (extname(path).toLowerCase() === '.pdf') {
      const prefix = join(workDir, `pdf-${++pageCounter}`)
      mkdirSync(workDir, { recursive: true })
      execFileSync('pdftoppm', ['-r', '100', '-png', path, prefix])
      const stem = basename(prefix)
      for (const name of readdirSync(workDir).filter((n) => n.startsWith(stem + '-')).sort()) images.push(join(workDir, name))
    } else {
      images.push(path)
    }
    for (const image of images) {
      pages.push({ id: `page_${++pageCounter}`, originalPath: path, imagePath: image, thumbnail: thumbnail(image) })
    }
  }
  return pages
}

function score(imagePaths, settings) {
  let xml = readFileSync(scorePath, 'utf8')
  if (settings.padBytes) {
    // Score-like text, quotes and line breaks included, so the reply costs what a large score costs.
    const note = '<note default-x="12.5"><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>\n'
    xml += `<!--\n${note.repeat(Math.ceil(settings.padBytes / note.length)).slice(0, settings.padBytes)}-->\n`
  }
  const firstPart = xml.slice(xml.indexOf('<part '), xml.indexOf('</part>'))
  return {
    xml_content: xml,
    num_pages: imagePaths.length,
    title: xml.match(/<work-title>([^<]*)<\/work-title>/)?.[1] ?? '',
    composer: xml.match(/<creator type="composer">([^<]*)<\/creator>/)?.[1] ?? '',
    num_systems: 1 + (firstPart.match(/new-system="yes"/g) ?? []).length,
    num_measures: (firstPart.match(/<measure /g) ?? []).length,
    elapsed_sec: 0.8,
  }
}

function progressFlood(count, total) {
  // Written in batches: the reader sees the same lines, the stand-in spends less on system calls.
  let batch = ''
  for (let i = 1; i <= count; i++) {
    batch += JSON.stringify({ type: 'progress', stage: 'recognizing', progress: i / count, message: `第 ${Math.ceil((i / count) * total)} 页 (${i}/${count})` }) + '\n'
    if (batch.length > 60000 || i === count) {
      writeBytes(Buffer.from(batch))
      batch = ''
    }
  }
}

const commands = {
  init(_, settings) {
    event('engine_loading')
    return { after: settings.init?.noReady ? [] : [{ json: { type: 'event', event: 'engine_ready' } }], data: { device: process.env.OMR_DEVICE ?? 'cpu' } }
  },
  detect_devices: () => ({
    data: {
      devices: [
        { id: 'cpu', name: 'CPU', available: true },
        { id: 'cuda', name: 'NVIDIA CUDA', available: false },
      ],
    },
  }),
  prepare_files: (params) => ({ data: { pages: preparePages(params.file_paths) } }),
  recognize(params, settings) {
    for (const path of params.image_paths) if (!existsSync(path)) throw new Error(`文件不存在: ${path}`)
    progressFlood(settings.recognize?.progressCount ?? 3 * params.image_paths.length, params.image_paths.length)
    return { data: score(params.image_paths, settings.recognize ?? {}) }
  },
  open_in_app(params) {
    if (!existsSync(params.file_path)) throw new Error(`文件不存在: ${params.file_path}`)
    record('opened.jsonl', { path: params.file_path })
    return { data: null }
  },
  shutdown: () => ({ after: [{ json: { type: 'event', event: 'shutting_down' } }], exit: { code: 0 } }),
  get_storage_info: () => ({ data: { model_dir: process.env.OMR_MODEL_DIR ?? null, model_bytes: 0 } }),
  ping: () => ({
    data: { pong: true, pid: process.pid, env: { OMR_MODEL_DIR: process.env.OMR_MODEL_DIR, OMR_DEVICE: process.env.OMR_DEVICE } },
  }),
}

function writeReply(reply, fault) {
  if (fault.hold) {
    held.push(reply)
    return
  }
  send(reply)
  if (fault.duplicate) send(reply)
  for (const late of held.splice(0)) send(late)
}

async function handle(line) {
  let request
  try {
    request = JSON.parse(line)
  } catch {
    send({ type: 'error', error: `无法解析的请求: ${line}` })
    return
  }
  const settings = control()
  const fault = settings.commands?.[request.cmd] ?? {}
  if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs))
  for (const [ms, line] of fault.paced ?? []) {
    await new Promise((r) => setTimeout(r, ms))
    writeLine(line)
  }
  for (const extra of fault.before ?? []) writeLine(extra)
  if (fault.exit) exitAs(fault.exit)
  let outcome
  try {
    const run = commands[request.cmd]
    if (!run) throw new Error(`未知命令: ${request.cmd}`)
    outcome = run(request.params ?? {}, settings)
  } catch (error) {
    writeReply({ type: 'reply', id: request.id, ok: false, error: error.message }, fault)
    return
  }
  if (fault.ok === false) {
    writeReply(fault.error === undefined ? { type: 'reply', id: request.id, ok: false } : { type: 'reply', id: request.id, ok: false, error: fault.error }, fault)
  } else {
    writeReply(fault.omitData ? { type: 'reply', id: request.id, ok: true } : { type: 'reply', id: request.id, ok: true, data: outcome.data }, fault)
  }
  for (const extra of [...(outcome.after ?? []), ...(fault.after ?? [])]) writeLine(extra)
  // Node keeps fd 0 open behind its stream: close the stream, then the descriptor.
  if (fault.closeStdin) process.stdin.once('close', () => closeSync(0)).destroy()
  if (outcome.exit) exitAs(outcome.exit)
}

// ---- start ----
record('starts.jsonl', {
  pid: process.pid,
  parent: process.ppid,
  argv: process.argv.slice(2),
  env: { OMR_MODEL_DIR: process.env.OMR_MODEL_DIR ?? null, OMR_DEVICE: process.env.OMR_DEVICE ?? null },
})
const start = control().start ?? {}
event('started', { pid: process.pid })
for (const line of start.lines ?? []) writeLine(line)
if (start.exit) exitAs(start.exit)
let buffer = ''
process.stdin.setEncoding('utf8')
process.stdin.on('data', (chunk) => {
  buffer += chunk
  let newline
  while ((newline = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, newline)
    buffer = buffer.slice(newline + 1)
    if (line.trim()) {
      record('requests.jsonl', line)
      void handle(line)
    }
  }
})
// Like an engine that does not watch its input: only a signal or shutdown ends it.
setInterval(() => {}, 1 << 30)
