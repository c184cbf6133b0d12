// Link interception: new-tab clicks on web, mail and telephone links go to the user's
// own programs through the opener instead of a second window. Everything else keeps
// its default and meets the navigation policy.
(function () {
  'use strict';
  var PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

  function findLink(event) {
    // composedPath() reaches into open shadow roots, never closed ones.
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = findLink(event);
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (PROTOCOLS.indexOf(url.protocol) === -1) return;
    var bridge = window.__CORVELLA__;
    if (!bridge || !bridge.core) return;
    event.preventDefault();
    // Not awaited and not reported: a refusal leaves the page where it is.
    bridge.core.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  }, false);
})();
