// The page side of the bridge: window.__CORVELLA__ with invoke, channels and the
// current window. Calls travel as DOM events to the shell's messenger, which stamps
// them with the document's address; replies come back the same way.
(function () {
  'use strict';
  if (window.__CORVELLA__) return;
  var KEY = '__CORVELLA_INVOKE_KEY__';
  var LABEL = '__CORVELLA_WINDOW_LABEL__';
  var CHANNEL_PREFIX = '__CORVELLA_CHANNEL_PREFIX__';
  var CALL_EVENT = '__corvella:ipc';
  var REPLY_EVENT = '__corvella:ipc-reply';
  var CHANNEL_EVENT = '__corvella:channel';

  // Calls made in the same task travel to the shell together, as messages of up to
  // BATCH_CALLS calls (a JSON array), and their replies come back together. A lone call
  // goes as it is, and so does a large one, after the calls queued before it. A full
  // message goes as the next call comes, without waiting for the task to end, so the shell
  // is at work on it while the page makes the rest.
  var BATCH_CALL_CHARS = 65536;
  var BATCH_CHARS = 1048576;
  var BATCH_CALLS = 16;

  var nextId = 1;
  var pending = new Map();
  var channels = new Map();
  var queue = [];
  var queuedChars = 0;
  var flushQueued = false;
  var microtask = window.queueMicrotask.bind(window);
  var hasOwn = Object.prototype.hasOwnProperty;
  var isArray = Array.isArray;

  function settle(reply) {
    if (!reply || typeof reply !== 'object') return;
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (hasOwn.call(reply, 'ok')) entry.resolve(reply.ok);
    else entry.reject(reply.err);
  }

  window.addEventListener(REPLY_EVENT, function (event) {
    if (typeof event.detail !== 'string') return;
    var reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    if (isArray(reply)) for (var i = 0; i < reply.length; i++) settle(reply[i]);
    else settle(reply);
  });

  // One call event serves every call, as the messenger's reply event does; a call sent
  // from a listener of another call's event gets its own.
  var dispatch = window.dispatchEvent.bind(window);
  var callEvent = document.createEvent('CustomEvent');
  var sending = false;
  function send(detail) {
    if (sending) { dispatch(new CustomEvent(CALL_EVENT, { detail: detail })); return; }
    sending = true;
    try {
      callEvent.initCustomEvent(CALL_EVENT, false, false, detail);
      dispatch(callEvent);
    } finally {
      sending = false;
    }
  }

  function flush() {
    if (!queue.length) return;
    var calls = queue;
    queue = [];
    queuedChars = 0;
    send(calls.length === 1 ? calls[0] : '[' + calls.join(',') + ']');
  }

  function flushQueue() {
    flushQueued = false;
    flush();
  }

  function enqueue(detail) {
    if (detail.length > BATCH_CALL_CHARS) {
      flush();
      send(detail);
      return;
    }
    if (queuedChars + detail.length > BATCH_CHARS || queue.length >= BATCH_CALLS) flush();
    if (!flushQueued) {
      flushQueued = true;
      microtask(flushQueue);
    }
    queue.push(detail);
    queuedChars += detail.length + 1;
  }

  window.addEventListener(CHANNEL_EVENT, function (event) {
    if (typeof event.detail !== 'string') return;
    var message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    var channel = channels.get(message.id);
    if (channel) channel.onmessage(message.message);
  });

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var detail;
      try {
        detail = JSON.stringify({ id: id, key: KEY, cmd: String(cmd), args: args === undefined ? {} : args, options: options });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      enqueue(detail);
    });
  }

  // Channel ids are random so a message meant for a replaced document cannot land on a
  // channel of its successor.
  function Channel(onmessage) {
    var bytes = new Uint32Array(1);
    do { (window.crypto || {}).getRandomValues ? window.crypto.getRandomValues(bytes) : (bytes[0] = Math.random() * 4294967295); }
    while (bytes[0] === 0 || channels.has(bytes[0]));
    this.id = bytes[0];
    this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return CHANNEL_PREFIX + this.id; };
  Channel.prototype.close = function () { channels.delete(this.id); };

  function Resource(rid) { this.rid = rid; }
  Resource.prototype.close = function () { return invoke('plugin:resources|close', { rid: this.rid }); };

  function camel(name) { return name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); }); }

  // Window operations that take the target window's label; the method names are the
  // camelCase of the operation names.
  var WINDOW_OPS = [
    'minimize', 'maximize', 'unmaximize', 'toggle_maximize', 'is_maximized', 'close', 'start_dragging',
    'show', 'hide', 'unminimize', 'set_focus', 'is_minimized', 'is_visible', 'is_focused', 'is_fullscreen',
    'is_decorated', 'is_resizable', 'is_always_on_top', 'is_enabled', 'is_closable', 'is_maximizable',
    'is_minimizable', 'title', 'theme', 'scale_factor', 'inner_position', 'outer_position', 'inner_size',
    'outer_size', 'current_monitor', 'primary_monitor', 'available_monitors', 'cursor_position',
    'activity_name', 'scene_identifier'
  ];

  function WindowHandle(label) {
    this.label = label;
    var self = this;
    WINDOW_OPS.forEach(function (op) {
      self[camel(op)] = function () { return invoke('plugin:window|' + op, { label: self.label }); };
    });
  }
  WindowHandle.prototype.setBadgeCount = function (value) {
    return invoke('plugin:window|set_badge_count', { label: this.label, value: value === undefined ? null : value });
  };
  WindowHandle.prototype.monitorFromPoint = function (x, y) {
    return invoke('plugin:window|monitor_from_point', { label: this.label, x: x, y: y });
  };
  WindowHandle.prototype.internalToggleMaximize = function () { return invoke('plugin:window|internal_toggle_maximize'); };

  function getCurrentWindow() { return new WindowHandle(LABEL); }

  function familyWrapper(family, ops) {
    var out = {};
    ops.forEach(function (op) {
      out[camel(op)] = function (args) { return invoke('plugin:' + family + '|' + op, args || {}); };
    });
    return out;
  }

  function LogicalSize(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
  function PhysicalSize(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
  function LogicalPosition(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
  function PhysicalPosition(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
  PhysicalSize.prototype.toLogical = function (f) { return new LogicalSize(this.width / f, this.height / f); };
  LogicalSize.prototype.toPhysical = function (f) { return new PhysicalSize(this.width * f, this.height * f); };
  PhysicalPosition.prototype.toLogical = function (f) { return new LogicalPosition(this.x / f, this.y / f); };
  LogicalPosition.prototype.toPhysical = function (f) { return new PhysicalPosition(this.x * f, this.y * f); };

  var metadata = { currentWindow: { label: LABEL }, currentWebview: { windowLabel: LABEL, label: LABEL } };
  Object.defineProperty(window, '__CORVELLA_METADATA__', { value: metadata, configurable: false, writable: false });

  var bridge = {
    core: {
      invoke: invoke,
      Channel: Channel,
      Resource: Resource,
      isCorvella: function () { return true; },
      convertFileSrc: function (path) { return String(path); }
    },
    window: {
      getCurrentWindow: getCurrentWindow,
      getAllWindows: function () {
        return invoke('plugin:window|get_all_windows').then(function (labels) {
          return labels.map(function (l) { return new WindowHandle(l); });
        });
      },
      Window: WindowHandle
    },
    webviewWindow: { getCurrentWebviewWindow: getCurrentWindow },
    webview: familyWrapper('webview', ['get_all_webviews', 'webview_position', 'webview_size']),
    app: {
      getName: function () { return invoke('plugin:app|name'); },
      getVersion: function () { return invoke('plugin:app|version'); },
      getIdentifier: function () { return invoke('plugin:app|identifier'); },
      getBundleType: function () { return invoke('plugin:app|bundle_type'); },
      getShellVersion: function () { return invoke('plugin:app|shell_version'); }
    },
    dpi: { LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition, PhysicalPosition: PhysicalPosition },
    event: {
      listen: function (event, handler) {
        var ch = new Channel(handler);
        return invoke('plugin:event|listen', { event: event, handler: ch });
      },
      emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) { return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload }); }
    },
    image: familyWrapper('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']),
    menu: familyWrapper('menu', ['new', 'append', 'items', 'popup']),
    path: familyWrapper('path', ['join', 'normalize', 'resolve', 'dirname', 'basename', 'extname', 'is_absolute']),
    tray: familyWrapper('tray', ['new', 'get_by_id', 'remove_by_id']),
    mocks: {}
  };
  Object.defineProperty(window, '__CORVELLA__', { value: bridge, configurable: false, writable: false });
})();
