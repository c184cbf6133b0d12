// The opener library on the bridge global: openUrl(url, with) hands a URL to the
// user's programs, under the URL scopes the shell applies.
(function () {
  'use strict';
  var bridge = window.__CORVELLA__;
  if (!bridge || !bridge.core) return;
  var invoke = bridge.core.invoke;
  bridge.opener = {
    openUrl: function (url, program) {
      return invoke('plugin:opener|open_url', { url: url, with: program });
    }
  };
})();
