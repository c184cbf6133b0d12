// The updater library on the bridge global: check(options) resolves to null or
// to an update with download, install, downloadAndInstall and close.
(function () {
  'use strict';
  var bridge = window.__CORVELLA__;
  if (!bridge || !bridge.core) return;
  var invoke = bridge.core.invoke;
  var Channel = bridge.core.Channel;

  // A page's headers (a Headers object, a plain object or pairs) as [name, value]
  // pairs through the standard Headers class, so names arrive in lower case.
  function headerPairs(headers) {
    if (headers === undefined || headers === null) return undefined;
    var pairs = [];
    new Headers(headers).forEach(function (value, name) { pairs.push([name, value]); });
    return pairs;
  }

  function callOptions(options) {
    var out = {};
    if (!options) return out;
    Object.keys(options).forEach(function (key) { out[key] = options[key]; });
    if ('headers' in out) out.headers = headerPairs(out.headers);
    return out;
  }

  function progressChannel(onEvent) {
    return new Channel(function (message) { if (typeof onEvent === 'function') onEvent(message); });
  }

  function Update(metadata) {
    this.available = true;
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
    this.downloadedBytes = undefined;
  }

  Update.prototype.download = function (onEvent, options) {
    var self = this;
    var args = callOptions(options);
    args.rid = this.rid;
    args.onEvent = progressChannel(onEvent);
    return invoke('plugin:updater|download', args).then(function (bytesRid) {
      self.downloadedBytes = new bridge.core.Resource(bytesRid);
    });
  };

  Update.prototype.install = function () {
    if (!this.downloadedBytes) return Promise.reject('Update.install called before Update.download');
    var self = this;
    return invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid }).then(function () {
      self.downloadedBytes = undefined;
    });
  };

  Update.prototype.downloadAndInstall = function (onEvent, options) {
    var args = callOptions(options);
    args.rid = this.rid;
    args.onEvent = progressChannel(onEvent);
    return invoke('plugin:updater|download_and_install', args);
  };

  Update.prototype.close = function () {
    var closing = [];
    if (this.downloadedBytes) closing.push(this.downloadedBytes.close());
    this.downloadedBytes = undefined;
    closing.push(invoke('plugin:resources|close', { rid: this.rid }));
    return Promise.all(closing).then(function () {});
  };

  function check(options) {
    return invoke('plugin:updater|check', callOptions(options)).then(function (metadata) {
      return metadata ? new Update(metadata) : null;
    });
  }

  bridge.updater = { check: check, Update: Update };
})();
