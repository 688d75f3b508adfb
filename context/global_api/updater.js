// Adds the updater facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.updater = window.__OMR__.core.facility('updater', ['check', 'download', 'install', 'download_and_install'])
