// The reorder drag as pointer sequences over four tiles in a row, 130 px apart, with gaps between them.
import { describe, expect, test } from 'vitest'
import { createPageDrag } from './pageDrag'

type Step = ['down', number, number, number?, boolean?] | ['move', number, number] | ['up']

// Tile i spans x from 130 i to 130 i + 120; anything else is a gap.
const tileIndexAt = (x: number) => {
  const i = Math.floor(x / 130)
  return x >= 0 && x % 130 <= 120 && i < 4 ? i : null
}

function run(steps: Step[]) {
  const reorders: [number, number][] = []
  const previews: number[] = []
  const drag = createPageDrag({ reorder: (f, t) => reorders.push([f, t]), preview: (i) => previews.push(i), tileIndexAt })
  const button = document.createElement('button')
  button.className = 'thumb-btn'
  button.append(document.createElement('span'))
  for (const step of steps) {
    if (step[0] === 'down') {
      const [, index, x, mouseButton = 0, onButton = false] = step
      drag.press({ button: mouseButton, clientX: x, clientY: 50, target: onButton ? button.firstChild : document.body }, index)
    } else if (step[0] === 'move') drag.move({ clientX: step[1], clientY: step[2] })
    else drag.release()
  }
  return { reorders, previews, dragging: drag.state.isDragging, pressed: drag.state.pressedIndex }
}

describe('pointer sequences', () => {
  test.each<[string, Step[], [number, number][], number[]]>([
    ['a click previews the tile', [['down', 1, 140], ['up']], [], [1]],
    ['a move under 5 px still previews', [['down', 1, 140], ['move', 143, 53], ['up']], [], [1]],
    ['5 px starts the drag; released on its own place nothing moves', [['down', 1, 140], ['move', 143, 54], ['up']], [], []],
    ['the first tile dropped on the third', [['down', 0, 10], ['move', 100, 50], ['move', 270, 50], ['up']], [[0, 2]], []],
    ['the fourth tile dropped on the second', [['down', 3, 400], ['move', 300, 50], ['move', 140, 50], ['up']], [[3, 1]], []],
    ['a release over a gap keeps the last tile passed', [['down', 0, 10], ['move', 270, 50], ['move', 385, 50], ['up']], [[0, 2]], []],
    ['a release outside the grid keeps the last tile passed', [['down', 0, 10], ['move', 140, 50], ['move', -300, 900], ['up']], [[0, 1]], []],
    ['a press on a tile button never drags', [['down', 0, 10, 0, true], ['move', 270, 50], ['up']], [], []],
    ['a right-button press neither drags nor previews', [['down', 0, 10, 2], ['move', 270, 50], ['up']], [], []],
    ['a move with no press held does nothing', [['move', 270, 50], ['up']], [], []],
    ['each press is judged afresh', [['down', 0, 10], ['move', 270, 50], ['up'], ['down', 2, 270], ['up']], [[0, 2]], [2]],
  ])('%s', (_name, steps, reorders, previews) => {
    const outcome = run(steps)
    expect(outcome.reorders).toEqual(reorders)
    expect(outcome.previews).toEqual(previews)
    expect([outcome.dragging, outcome.pressed]).toEqual([false, -1])
  })
})
