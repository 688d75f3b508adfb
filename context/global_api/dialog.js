// Adds the dialog facility to the global page interface, when it exists.
if (window.__OMR__) window.__OMR__.dialog = window.__OMR__.core.facility('dialog', ['message', 'open', 'save'])
