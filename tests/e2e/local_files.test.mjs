// Images from the application data directory through the local-file scheme, and nothing else.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { launchApp, makeHome, waitFor } from './lib/harness.mjs'

const png = execFileSync('convert', ['-size', '4x3', 'xc:red', 'png:-'])
const jpeg = execFileSync('convert', ['-size', '5x2', 'xc:blue', 'jpeg:-'])

let app
let home
before(async () => {
  home = makeHome()
  mkdirSync(join(home.appData, 'history'), { recursive: true })
  writeFileSync(join(home.appData, 'history', '图 1_thumb.png'), png)
  writeFileSync(join(home.path, 'outside.png'), png)
  symlinkSync(join(home.path, 'outside.png'), join(home.appData, 'history', 'link_thumb.png'))
  writeFileSync(join(home.appData, 'history', 'jpeg_thumb.png'), jpeg)
  writeFileSync(join(home.appData, 'history', 'page_thumb.png'), '<html><script>alert(1)</script></html>')
  writeFileSync(join(home.appData, 'history', 'vector.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>')
  // 3 GB that begin like a PNG (sparse, so it takes no room)
  writeFileSync(join(home.appData, 'history', 'huge_thumb.png'), png)
  truncateSync(join(home.appData, 'history', 'huge_thumb.png'), 3 * 1024 ** 3)
  app = await launchApp({ home })
})
after(async () => {
  await app?.close()
  home?.remove()
})

/** Loads each path as an image through the page's own conversion; answers its width, or 'error'. */
function loadImages(paths) {
  return app.session.executeAsync(
    `const [paths, done] = arguments;
     window.__omrTest.load('platform/localFile').then(({ localFileUrl }) =>
       Promise.all(paths.map((path) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve(img.naturalWidth);
         img.onerror = () => resolve('error');
         img.src = localFileUrl(path);
       })))).then(done);`,
    [paths],
  )
}

test('a file below the application data directory shows; paths leading out are refused', async () => {
  const history = join(home.appData, 'history')
  const answers = await loadImages([
    join(history, '图 1_thumb.png'),
    join(history, '..', 'history', '图 1_thumb.png'),
    join(home.path, 'outside.png'),
    join(history, '..', '..', '..', '..', 'outside.png'),
    join(history, 'link_thumb.png'),
    join(history, 'missing_thumb.png'),
  ])
  assert.deepEqual(answers, [4, 4, 'error', 'error', 'error', 'error'])
  assert.match(app.output(), /local files: refused asset:\/\/localhost\/.*outside\.png: outside the scope/)
  assert.match(app.output(), /refused .*link_thumb\.png: leaves the scope/)
})

test('only images typed by their bytes and no larger than a thumbnail are served', async () => {
  const history = join(home.appData, 'history')
  const answers = await loadImages([
    join(history, 'jpeg_thumb.png'), // a JPEG under a PNG name
    join(history, 'page_thumb.png'),
    join(history, 'vector.svg'),
    join(history, 'huge_thumb.png'),
    join(history, '图 1_thumb.png'),
  ])
  assert.deepEqual(answers, [5, 'error', 'error', 'error', 4])
  assert.match(app.output(), /refused .*page_thumb\.png: not an image/)
  assert.match(app.output(), /refused .*huge_thumb\.png: larger than a thumbnail/)
})

// Another page never gets into the window, so it cannot ask for a local file; neither can the file be shown as a
// page of its own. Our page stays and keeps its images.
test('another page gets no local file', async () => {
  const url = `asset://localhost/${encodeURIComponent(join(home.appData, 'history', '图 1_thumb.png'))}`
  const foreign = `data:text/html,${encodeURIComponent(`<title>elsewhere</title><img src="${url}">`)}`
  for (const [target, shown] of [[foreign, 'data:text/html,'], [url, 'asset://localhost/']]) {
    await app.session.execute(`location.href = ${JSON.stringify(target)}`)
    await waitFor(() => app.output().includes(`[window] refused navigation to ${shown}`), { what: `the refusal of ${shown}` })
    assert.equal(await app.session.execute('return location.protocol'), 'omr:')
  }
  assert.deepEqual(await loadImages([join(home.appData, 'history', '图 1_thumb.png')]), [4])
})
