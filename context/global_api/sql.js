// Adds the SQL facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.sql = window.__OMR__.core.facility('sql', ['execute', 'select'])
