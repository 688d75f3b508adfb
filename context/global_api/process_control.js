// Adds the process-control facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.processControl = window.__OMR__.core.facility('process_control', ['exit', 'restart'])
