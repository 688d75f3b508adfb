// A server that accepts connections on loopback and then says nothing, for the time-outs of clients.
import { createServer } from 'node:net'
import { listen } from './update_server/server.mjs'

export async function startSilentServer(port) {
  const sockets = new Set()
  const server = createServer((socket) => {
    sockets.add(socket)
    socket.on('error', () => {})
    socket.on('close', () => sockets.delete(socket))
  })
  let accepted = 0
  server.on('connection', () => accepted++)
  await listen(server, port)
  return {
    get accepted() {
      return accepted
    },
    close() {
      for (const socket of sockets) socket.destroy()
      return new Promise((r) => server.close(r))
    },
  }
}
