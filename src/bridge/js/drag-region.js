// Drag regions: a left press on an element marked data-corvella-drag-region moves the
// window; a double press toggles maximise. Clickable elements keep their clicks.
(function () {
  'use strict';
  var ATTR = 'data-corvella-drag-region';
  var CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  var CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function isClickable(el) {
    if (CLICKABLE_TAGS.indexOf(el.tagName) !== -1) return true;
    var editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    var tabindex = el.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    var role = el.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role) !== -1;
  }

  function isDragRegion(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!(el instanceof Element)) continue;
      if (!el.hasAttribute(ATTR)) {
        if (isClickable(el)) return false;
        continue;
      }
      var value = el.getAttribute(ATTR);
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return el === event.target;
      return false;
    }
    return false;
  }

  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragRegion(event)) return;
    var bridge = window.__CORVELLA__;
    if (!bridge) return;
    event.preventDefault();
    event.stopPropagation();
    var cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    bridge.core.invoke(cmd).catch(function () {});
  }, true);
})();
