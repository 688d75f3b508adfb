// Adds the file facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.fs = window.__OMR__.core.facility('fs', ['write_text_file', 'write_file', 'open', 'write', 'read_text_file', 'exists', 'mkdir'])
