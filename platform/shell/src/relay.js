// Runs in the bridge's isolated world, top frame of our own page only: passes calls and replies
// between the page and the host's message handler, and hands host deliveries to the page.
(() => {
  const handler = window.webkit.messageHandlers.omr;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  // A call is its header's JSON text, then, for a call with a body, "\n" and the body as it is; or the
  // header alone, its body sent just before as an omr:body event, so that a large text is never joined
  // to it. Only the header is read here; the host gets the header, or [header, body].
  let body;
  document.addEventListener('omr:body', (event) => {
    body = event.detail;
  });
  document.addEventListener('omr:call', (event) => {
    const text = event.detail;
    const given = body;
    body = undefined;
    if (typeof text !== 'string') return;
    const end = given === undefined ? text.indexOf('\n') : -1;
    const header = end < 0 ? text : text.slice(0, end);
    let id;
    try {
      id = JSON.parse(header).id;
    } catch {
      return;
    }
    const message = given !== undefined ? [header, String(given)] : end < 0 ? header : [header, text.slice(end + 1)];
    // A result comes as its JSON text, a text result as {text}, an error as {error: text}. A reply is its
    // header's JSON text, for a text result followed by "\n" and the text as it is.
    handler.postMessage(message).then(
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
