// The messenger's transport in WebKitGTK: the message handler of the messenger's own
// script world, whose reply (the shell's frame) settles the call; channel frames come as
// a call of `entry` in the same world.
(deliver, entry) => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella;
  if (!handler) return null;
  const post = handler.postMessage.bind(handler);
  globalThis[entry] = deliver;
  return (address, detail, settle, fail) => { post(address + '\n' + detail).then(settle, fail); };
}
