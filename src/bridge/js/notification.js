// The notification library. Replaces the page's Notification with one that hands every
// notification to the shell ("plugin:notification|notify"), and puts the convenience
// object `notification` on the bridge global.
(function () {
  'use strict';
  var bridge = window.__CORVELLA__;
  if (!bridge || !bridge.core) return;
  // Taken now, so a page that swaps the bridge's functions later cannot redirect ours.
  var invoke = bridge.core.invoke;
  var freeze = Object.freeze;

  // The page-side permission: only this script changes it.
  var permission = 'default';

  function Notification(title, options) {
    if (!(this instanceof Notification)) throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    if (options === undefined || options === null) options = {};
    else if (typeof options !== 'object' && typeof options !== 'function')
      throw new TypeError("Failed to construct 'Notification': The provided value is not of type 'NotificationOptions'.");
    try {
      options.title = title;
    } catch (_) {
      // An options object frozen by an earlier notification: this one gets a copy, so
      // it still shows its own title.
      options = Object.assign({}, options);
      options.title = title;
    }
    freeze(options);
    // Not returned and not reported: a failure is for the console only.
    invoke('plugin:notification|notify', { options: options }).catch(function (e) {
      console.error('notification: ' + e);
    });
  }

  function requestPermission() {
    return invoke('plugin:notification|request_permission').then(function (answer) {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    });
  }

  Object.defineProperty(Notification, 'requestPermission', { value: requestPermission, writable: true, configurable: true });
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: function () { return permission; },
    set: function () { throw new Error('Readonly property'); }
  });
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });

  // Settled without asking the shell, before the page's own scripts run.
  permission = permission === 'granted' ? 'granted' : 'denied';

  function isPermissionGranted() {
    if (permission !== 'default') return Promise.resolve(permission === 'granted');
    return invoke('plugin:notification|is_permission_granted');
  }

  function sendNotification(options) {
    if (typeof options === 'string') new Notification(options);
    else new Notification(options && options.title, options);
  }

  function listener(event, handler) {
    return invoke('plugin:notification|register_listener', { event: event, handler: new bridge.core.Channel(handler) });
  }

  // The members below call operations the shell's notification service does not have,
  // so their promises are rejected; they are here for pages written against the full set.
  bridge.notification = {
    isPermissionGranted: isPermissionGranted,
    requestPermission: requestPermission,
    sendNotification: sendNotification,
    registerActionTypes: function (types) { return invoke('plugin:notification|register_action_types', { types: types }); },
    pending: function () { return invoke('plugin:notification|get_pending'); },
    cancel: function (notifications) { return invoke('plugin:notification|cancel', { notifications: notifications }); },
    cancelAll: function () { return invoke('plugin:notification|cancel'); },
    active: function () { return invoke('plugin:notification|get_active'); },
    removeActive: function (notifications) { return invoke('plugin:notification|remove_active', { notifications: notifications }); },
    removeAllActive: function () { return invoke('plugin:notification|remove_active'); },
    createChannel: function (channel) { return invoke('plugin:notification|create_channel', channel); },
    removeChannel: function (id) { return invoke('plugin:notification|delete_channel', { id: id }); },
    channels: function () { return invoke('plugin:notification|list_channels'); },
    onNotificationReceived: function (cb) { return listener('notification', cb); },
    onAction: function (cb) { return listener('actionPerformed', cb); }
  };
})();
