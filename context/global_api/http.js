// Adds the HTTP facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.http = window.__OMR__.core.facility('http', ['create', 'cancel', 'send', 'read_body', 'cancel_body'])
