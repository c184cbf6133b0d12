// The messenger's transport in WebKitGTK: the message handler of the messenger's own
// script world, whose reply settles the call; channel messages come as a call of
// __corvellaChannel in the same world.
(deliver) => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella;
  if (!handler) return null;
  const post = handler.postMessage.bind(handler);
  globalThis.__corvellaChannel = deliver;
  return (address, detail, settle, fail) => { post(address + '\n' + detail).then(settle, fail); };
}
