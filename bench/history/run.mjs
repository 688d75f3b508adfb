// History store benchmark: add, list (limit 1000) and delete on histories of 1,000 and 10,000 records,
// in the real window through the real file facility. Each operation reads the whole file and a change
// rewrites it, so the time per record should stay flat as the history grows. The baseline is the page
// parsing and serialising the same list without the facility (measured in the same run); beside it, the
// floor of a change that must read the file afresh and write it durably: one read and one write of the
// same text through the bridge, with no parsing.
// Usage: node bench/history/run.mjs [BUILD_DIR] [REPEATS]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { launchApp } from '../../tests/e2e/lib/harness.mjs'

const build = resolve(process.argv[2] ?? 'build-test')
const repeats = Number(process.argv[3] ?? 10)
const sizes = [1000, 10000]

const record = (i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
  createdAt: 1767170000000 + i,
  imagePath: `/home/user/乐谱/第${i}页.png`,
  thumbnailPath: `/home/user/.local/share/com.melvar.omr/history/00000000-0000-4000-8000-${String(i).padStart(12, '0')}_thumb.png`,
  musicXmlPath: `/home/user/.local/share/com.melvar.omr/history/${i}.musicxml`,
  status: 'success',
  title: '小步舞曲',
  composer: 'J. S. Bach',
  systemCount: 12,
  measureCount: 96,
  duration: 8.25,
})

const app = await launchApp({ binary: join(build, 'host/melvar-omr-desktop') })
const file = join(app.home.appData, 'db', 'history.json')
mkdirSync(join(app.home.appData, 'db'), { recursive: true })

/** Median milliseconds of one operation, timed in the page. */
async function timeInPage(operation) {
  const answer = await app.session.executeAsync(
    `const [operation, repeats, done] = arguments;
     (async () => {
       const store = await window.__omrTest.load('history/historyStore');
       const fs = await window.__omrTest.load('platform/fs');
       const file = await (await window.__omrTest.load('platform/path')).join(await (await window.__omrTest.load('platform/path')).appDataDir(), 'db', 'history.json');
       const extra = (i) => ({ id: 'extra-' + i, createdAt: Date.now(), imagePath: '/p.png', thumbnailPath: '',
         status: 'failed', errorMessage: 'x', duration: 1 });
       const list = operation === 'baseline' ? await store.listHistory(Infinity) : [];
       const times = [];
       for (let i = 0; i < repeats; i++) {
         const start = performance.now();
         if (operation === 'add') await store.addHistoryRecord(extra(i));
         else if (operation === 'list') await store.listHistory(1000);
         else if (operation === 'delete') await store.deleteHistoryRecord('extra-' + i);
         else if (operation === 'io') await fs.writeTextFile(file, await fs.readTextFile(file));
         else JSON.parse(JSON.stringify(list, null, 2));
         times.push(performance.now() - start);
       }
       times.sort((a, b) => a - b);
       return times[times.length >> 1];
     })().then(done, (error) => done('error: ' + error));`,
    [operation, repeats],
    600000,
  )
  if (typeof answer !== 'number') throw new Error(String(answer))
  return answer
}

const results = {}
try {
  for (const size of sizes) {
    const text = JSON.stringify(Array.from({ length: size }, (_, i) => record(size - i)), null, 2)
    writeFileSync(file, text)
    results[size] = {}
    // The deletes remove the records the adds put in.
    for (const operation of ['baseline', 'io', 'add', 'list', 'delete']) results[size][operation] = await timeInPage(operation)
  }
} catch (error) {
  console.error(app.output())
  throw error
} finally {
  await app.close()
}

const fmt = (ms) => `${ms.toFixed(2).padStart(9)} ms`
const us = (ms, n) => `${((ms * 1000) / n).toFixed(2).padStart(7)} µs/record`
console.log(`history store, median of ${repeats}, through the real file facility`)
for (const operation of ['add', 'list', 'delete', 'baseline', 'io']) {
  const [small, large] = sizes.map((n) => results[n][operation])
  const row = sizes.map((n) => `${fmt(results[n][operation])} ${us(results[n][operation], n)}`).join('   ')
  console.log(`${operation.padEnd(9)} ${row}   growth ×${(large / small).toFixed(1)} for ×10 records`)
}
for (const size of sizes) {
  const base = results[size].baseline
  const ratios = ['add', 'list', 'delete'].map((op) => `${op} ×${(results[size][op] / base).toFixed(2)}`).join(', ')
  console.log(`${size} records, against parse + serialise in the page: ${ratios}`)
  const floor = base + results[size].io
  const changes = ['add', 'delete'].map((op) => `${op} ×${(results[size][op] / floor).toFixed(2)}`).join(', ')
  console.log(`${size} records, changes against parse + serialise + one read and one durable write: ${changes}`)
}
