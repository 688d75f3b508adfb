// Adds the process facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.process = window.__OMR__.core.facility('process', ['run', 'spawn', 'kill', 'write_stdin', 'open'])
