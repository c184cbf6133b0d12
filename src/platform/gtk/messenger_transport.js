// The messenger's transport in WebKitGTK: the message handler of the messenger's own
// script world, whose reply (the shell's frame, as JSON text) settles the call; channel
// frames come as a call of `entry` in the same world.
(deliver, entry) => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella;
  if (!handler) return null;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  globalThis[entry] = deliver;
  // The shell answers with the frame's text, not an object: a string crosses from the
  // shell's process for less than the object would. null is no answer at all.
  const read = (frame, settle, fail) => {
    if (typeof frame !== 'string') { settle(frame); return; }
    let value;
    try { value = parse(frame); } catch (e) { fail(e); return; }
    settle(value);
  };
  return (address, detail, settle, fail) => {
    post(address + '\n' + detail).then((frame) => read(frame, settle, fail), fail);
  };
}
