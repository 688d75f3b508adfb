// The global page interface: window.__OMR__ with calls, callbacks, channels, events and the shell's own
// facilities. It speaks through the same relay as the page's bridge, with call ids of its own ("g1", …)
// and callback ids far above the page's, so the two never answer each other's calls.
(() => {
  if (window.__OMR__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 2 ** 40;

  document.addEventListener('omr:reply', (event) => {
    const message = JSON.parse(event.detail);
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  });
  document.addEventListener('omr:events', (event) => {
    for (const message of JSON.parse(event.detail)) callbacks.get(message.id)?.(message.payload);
  });

  const toBase64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };

  const invoke = (cmd, args = {}, body) =>
    new Promise((resolve, reject) => {
      const id = 'g' + nextCall++;
      const message = { id, cmd, args };
      if (body) message.body = toBase64(body instanceof Uint8Array ? body : new Uint8Array(body));
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('omr:call', { detail: JSON.stringify(message) }));
    });

  const transformCallback = (callback) => {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  };
  const forgetCallback = (id) => callbacks.delete(id);

  class Channel {
    constructor(onmessage = () => {}) {
      this.onmessage = onmessage;
      this.id = transformCallback((message) => this.onmessage(message));
    }
    close() {
      forgetCallback(this.id);
    }
    toJSON() {
      return this.id;
    }
  }

  // One method per operation: fs.write_text_file → fs.writeTextFile(args, body).
  const facility = (name, operations) => {
    const methods = {};
    for (const operation of operations) {
      const method = operation.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
      methods[method] = (args, body) => invoke(`${name}.${operation}`, args, body);
    }
    return methods;
  };

  const event = {
    async listen(name, handler) {
      const callback = transformCallback(handler);
      let eventId;
      try {
        eventId = await invoke('event.listen', { event: name, handler: callback });
      } catch (error) {
        forgetCallback(callback);
        throw error;
      }
      return () => {
        forgetCallback(callback);
        return invoke('event.unlisten', { event: name, eventId });
      };
    },
    emit: (name, payload = null) => invoke('event.emit', { event: name, payload }),
    emitTo: (target, name, payload = null) => invoke('event.emit_to', { target, event: name, payload }),
  };

  window.__OMR__ = {
    core: { invoke, transformCallback, Channel, facility },
    event,
    app: facility('app', ['version', 'name', 'identifier', 'bundle_type', 'shell_version', 'supports_multiple_windows',
      'register_listener', 'remove_listener']),
    window: facility('window', ['get_all_windows', 'scale_factor', 'inner_position', 'outer_position', 'inner_size',
      'outer_size', 'is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused', 'is_decorated', 'is_resizable',
      'is_maximizable', 'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'is_always_on_top', 'title',
      'current_monitor', 'primary_monitor', 'available_monitors', 'monitor_from_point', 'cursor_position', 'theme',
      'activity_name', 'scene_identifier', 'toggle_maximize']),
    webview: facility('webview', ['get_all_webviews', 'position', 'size', 'toggle_devtools']),
    path: facility('path', ['resolve_directory', 'resolve', 'normalize', 'join', 'dirname', 'extname', 'basename',
      'is_absolute']),
    image: facility('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']),
    menu: facility('menu', ['new', 'create_default', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get',
      'popup', 'set_as_app_menu', 'set_as_window_menu', 'set_as_help_menu', 'set_as_windows_menu', 'text', 'set_text',
      'is_enabled', 'set_enabled', 'set_accelerator', 'is_checked', 'set_checked', 'set_icon']),
    tray: facility('tray', ['new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_menu', 'set_tooltip', 'set_title',
      'set_visible', 'set_temp_dir', 'set_icon_as_template', 'set_icon_with_template', 'set_show_menu_on_left_click']),
    resources: facility('resources', ['close']),
  };
})();
