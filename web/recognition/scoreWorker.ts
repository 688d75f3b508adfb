// The score worker: holds the page's one engraving toolkit and answers the page's requests in order.
import { answer } from './scoreEngraver'
import type { EngraverRequest } from './scoreWorkerPort'

const scope = self as unknown as { postMessage: (message: unknown) => void }
let queue = Promise.resolve()

self.onmessage = ({ data }: MessageEvent<EngraverRequest>) => {
  queue = queue.then(async () => scope.postMessage(await answer(data)))
}
