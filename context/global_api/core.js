// The global page interface: window.__OMR__ with calls, callbacks, channels, events and the shell's own
// facilities. It speaks through the same relay as the page's bridge, with call ids of its own ("g1", …)
// and callback ids far above the page's, so the two never answer each other's calls.
(() => {
  if (window.__OMR__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 2 ** 40;

  document.addEventListener('omr:reply', (event) => {
    const message = JSON.parse(event.detail);
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  });
  // A batch is the JSON text of its messages; texts (process output) follow it after "\n", as they are.
  document.addEventListener('omr:events', (event) => {
    const detail = event.detail;
    const end = detail.indexOf('\n');
    let at = end + 1;
    for (const message of JSON.parse(end < 0 ? detail : detail.slice(0, end))) {
      const callback = callbacks.get(message.id);
      if (!message.texts) {
        callback?.(message.payload);
        continue;
      }
      for (const length of message.texts) {
        callback?.({ ...message.payload, payload: detail.slice(at, at + length) });
        at += length;
      }
    }
  });

  const toBase64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };

  const invoke = (cmd, args = {}, body) =>
    new Promise((resolve, reject) => {
      const id = 'g' + nextCall++;
      const message = { id, cmd, args };
      if (body) message.body = toBase64(body instanceof Uint8Array ? body : new Uint8Array(body));
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify(message) }));
    });

  const transformCallback = (callback) => {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  };
  const forgetCallback = (id) => callbacks.delete(id);

  class Channel {
    constructor(onmessage = () => {}) {
      this.onmessage = onmessage;
      this.id = transformCallback((message) => this.onmessage(message));
    }
    close() {
      forgetCallback(this.id);
    }
    toJSON() {
      return this.id;
    }
  }

  // One method per operation: fs.write_text_file → fs.writeTextFile(args, body).
  const facility = (name, operations) => {
    const methods = {};
    for (const operation of operations) {
      const method = operation.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
      methods[method] = (args, body) => invoke(`${name}.${operation}`, args, body);
    }
    return methods;
  };

  const event = {
    async listen(name, handler) {
      const callback = transformCallback(handler);
      let eventId;
      try {
        eventId = await invoke('event.listen', { event: name, handler: callback });
      } catch (error) {
        forgetCallback(callback);
        throw error;
      }
      return () => {
        forgetCallback(callback);
        return invoke('event.unlisten', { event: name, eventId });
      };
    },
    emit: (name, payload = null) => invoke('event.emit', { event: name, payload }),
    emitTo: (target, name, payload = null) => invoke('event.emit_to', { target, event: name, payload }),
  };

  window.__OMR__ = {
    core: { invoke, transformCallback, Channel, facility },
    event,
    // @core-modules@: one member per core module, generated from the operation catalogue.
  };
})();
