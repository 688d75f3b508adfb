// WebKitGTK's driver answers a screenshot only at the web view's next paint, and an idle page (compositing
// off, as under Xvfb) does not paint again: keep a nearly invisible one-pixel animation running meanwhile.
const START = `
  const dot = document.createElement('div');
  dot.id = '__omr-repaint';
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.append(dot);
  dot.animate([{ opacity: 0 }, { opacity: 0.01 }], { duration: 200, iterations: Infinity, direction: 'alternate' });`
const STOP = `document.getElementById('__omr-repaint')?.remove()`

/** A PNG of the window's page, taken while the page is made to paint. */
export async function screenshot(session) {
  await session.execute(START)
  try {
    return await session.screenshot()
  } finally {
    await session.execute(STOP)
  }
}
