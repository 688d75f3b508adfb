// Images from the application data directory through the local-file scheme, and nothing else.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { launchApp, makeHome } from './lib/harness.mjs'

const png = execFileSync('convert', ['-size', '4x3', 'xc:red', 'png:-'])

let app
let home
before(async () => {
  home = makeHome()
  mkdirSync(join(home.appData, 'history'), { recursive: true })
  writeFileSync(join(home.appData, 'history', '图 1_thumb.png'), png)
  writeFileSync(join(home.path, 'outside.png'), png)
  symlinkSync(join(home.path, 'outside.png'), join(home.appData, 'history', 'link_thumb.png'))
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
