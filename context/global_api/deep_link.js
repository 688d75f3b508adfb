// Adds the deep-link facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.deepLink = window.__OMR__.core.facility('deep_link', ['current'])
