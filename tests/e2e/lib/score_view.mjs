// The result view's score viewer in the real window: hold a result in the recognition store and read what the
// viewer shows.
import { waitFor } from './harness.mjs'

/** Records every policy violation of the page from here on in `window.__violations`. */
export function watchViolations(session) {
  return session.execute(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`)
}

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

/** Holds pages and a result with this MusicXML in the store (the result view shows nothing without pages) and opens the result view. */
export function showResult(session, xml, { pages = 1, thumbnail = PIXEL } = {}) {
  return session.executeAsync(
    `const [xml, pages, thumbnail, done] = arguments;
     window.__omrTest.load('recognition/recognitionStore').then(({ useRecognitionStore }) => {
       const store = useRecognitionStore();
       if (store.pages.length === 0)
         store.addPages(Array.from({ length: pages }, (_, i) => ({ id: 'p' + (i + 1), originalPath: '', imagePath: '/p' + (i + 1),
           thumbnail, preview: thumbnail })));
       store.setResult({ xml_content: xml, num_pages: pages, title: '乐谱', composer: '佚名', num_systems: 1, num_measures: 1,
         elapsed_sec: 1.25 });
       location.hash = '#/result';
       done();
     });`,
    [xml, pages, thumbnail],
  )
}

/** The page's SVG as shown, with the toolbar's labels; null while there is none. */
export function svgState(session) {
  return session.execute(`
    const svg = document.querySelector('.svg-container > svg');
    return svg && { width: svg.getAttribute('width'), id: svg.id, length: svg.outerHTML.length,
      shown: svg.getBoundingClientRect().width, area: svg.parentElement.clientWidth,
      label: document.querySelector('.page-info').textContent, zoom: document.querySelector('.scale-info').textContent,
      busy: !!document.querySelector('.viewer-busy') };`)
}

/** Waits until the viewer shows a page with this label (and zoom), no longer busy. */
export function waitForPage(session, label, { zoom, what = `page ${label}` } = {}) {
  return waitFor(
    async () => {
      const state = await svgState(session)
      return state && !state.busy && state.label === label && (!zoom || state.zoom === zoom) && state
    },
    { timeoutMs: 60000, what },
  )
}

export async function clickButton(session, label) {
  for (const element of await session.findAll('.toolbar-btn')) {
    if ((await session.text(element)) === label) return session.click(element)
  }
  throw new Error(`no toolbar button ${label}`)
}

/**
 * The staves of the shown page's systems, in all and per system; how many staff elements leave the page's box (1 px of slack for
 * rounding); the number of systems; and the measure number the page's first numbered system shows.
 */
export function staffFit(session) {
  return session.execute(`
    const svg = document.querySelector('.svg-container > svg');
    const page = svg.getBoundingClientRect();
    const staves = [...svg.querySelectorAll('g.staff')];
    const outside = staves.filter((staff) => {
      const box = staff.getBoundingClientRect();
      return box.top < page.top - 1 || box.bottom > page.bottom + 1 || box.left < page.left - 1 || box.right > page.right + 1;
    });
    const number = svg.querySelector('.mNum');
    const systems = [...svg.querySelectorAll('g.system')];
    // a staff element stands in every measure: count a system's staves in its first measure
    const perSystem = systems.map((system) => system.querySelector('g.measure').querySelectorAll('g.staff').length);
    return { staves: perSystem.reduce((a, b) => a + b, 0), perSystem, outside: outside.length, systems: systems.length,
      firstNumber: number ? number.textContent.trim() : null };`)
}
