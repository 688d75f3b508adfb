// Runs in the bridge's isolated world, top frame of our own page only: passes calls and replies
// between the page and the host's message handler, and hands host deliveries to the page.
(() => {
  const handler = window.webkit.messageHandlers.omr;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  // A call is its header's JSON text, then, for a call with a body, "\n" and the body as it is;
  // only the header is read here.
  document.addEventListener('omr:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const end = text.indexOf('\n');
    let id;
    try {
      id = JSON.parse(end < 0 ? text : text.slice(0, end)).id;
    } catch {
      return;
    }
    // A result comes as its JSON text, a text result as {text}, an error as {error: text}. A reply is its
    // header's JSON text, for a text result followed by "\n" and the text as it is.
    handler.postMessage(text).then(
      (value) => send('omr:reply', typeof value === 'string'
        ? '{"id":' + JSON.stringify(id) + ',"ok":true,"value":' + value + '}'
        : value && typeof value.text === 'string'
          ? '{"id":' + JSON.stringify(id) + ',"ok":true}\n' + value.text
          : JSON.stringify({ id, ok: false, error: String(value && value.error) })),
      (error) => send('omr:reply', JSON.stringify({ id, ok: false, error: String(error && error.message !== undefined ? error.message : error) })),
    );
  });
  // The host calls this with each batch of events: the JSON text of [{id, payload}, …], then, when an
  // item carries a text, "\n" and the texts as they are.
  window.__omrDeliver = (batch) => send('omr:events', batch);
})();
