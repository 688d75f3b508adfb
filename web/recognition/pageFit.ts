// The toolkit sizes a page by its staves; a syllable or mark at the end of a system can reach past the page's
// edge, where the page's own box would cut it off. The page then widens (or lengthens) to what it draws; its
// width on screen stays the zoom's, so the content shrinks by as much. What reaches past an edge gets the
// toolkit's own page margin beyond it.

// The toolkit's default page margin (50) in the units of its drawing (ten to one).
const MARGIN = 500

/** Grows the page's drawing area to the box of its content, when the content reaches past it. */
export function fitPageToContent(page: Element | null): void {
  const drawing = page?.querySelector<SVGSVGElement>('svg.definition-scale')
  if (!page || !drawing || typeof drawing.getBBox !== 'function') return
  const view = drawing.viewBox.baseVal
  if (!view || view.width <= 0 || view.height <= 0) return
  const content = drawing.getBBox()
  const past = (over: number) => (over > 0 ? over + MARGIN : 0)
  const left = view.x - past(view.x - content.x)
  const top = view.y - past(view.y - content.y)
  const right = view.x + view.width + past(content.x + content.width - view.x - view.width)
  const bottom = view.y + view.height + past(content.y + content.height - view.y - view.height)
  if (left === view.x && top === view.y && right === view.x + view.width && bottom === view.y + view.height) return
  const [width, height] = [right - left, bottom - top]
  const perUnit = parseFloat(page.getAttribute('width') ?? '') / view.width
  drawing.setAttribute('viewBox', `${left} ${top} ${width} ${height}`)
  if (perUnit > 0) {
    page.setAttribute('width', `${width * perUnit}px`)
    page.setAttribute('height', `${height * perUnit}px`)
  }
}
