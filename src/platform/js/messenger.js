// The messenger: the page's bridge library posts its calls as DOM events carrying JSON
// text; this script, run before any of the page's own, stamps each with its own reading
// of location.href and hands it to the shell through the backend's transport, then
// takes the reply back to the document that posted the call.
//
// The shell completes it as `(<this function>)(transport, maxBytes, tooLarge,
// channelPrefix, entry)`, where transport(deliver, entry) connects to the shell and
// returns send(address, detail, settle, fail), or null when the shell's end is missing.
// settle gets the shell's reply frame (none at all for a call with a wrong key); fail
// gets the reason the message could not go. deliver(frame) is for the shell's channel
// frames; a transport that delivers by script names it `entry` in this world. The frames
// are the shell's (bridge/wire.hpp): this script reads their members, nothing else.
((transport, MAX_BYTES, TOO_LARGE, CHANNEL_PREFIX, ENTRY) => {
  // `window` is the frame's window proxy: once this document is replaced it leads to the
  // successor's window, and an answer to one of this document's calls still settles here,
  // in this document's world. Such an answer is dropped, not raised on the successor.
  const ownDocument = document;
  const raise = window.dispatchEvent.bind(window);
  const current = () => { try { return window.document === ownDocument; } catch (_) { return false; } };
  const dispatch = (event) => { if (current()) raise(event); };
  const Event = CustomEvent, parse = JSON.parse, stringify = JSON.stringify, Str = String;
  // The channels this document named in its own calls; messages for any other id (a
  // replaced document's) are dropped here.
  const channels = new Set();
  const channelRef = new RegExp(CHANNEL_PREFIX.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&') + '(\\d+)', 'g');
  const send = transport((frame) => {
    if (!frame || typeof frame.text !== 'string' || !channels.has(frame.channel)) return;
    dispatch(new Event('__corvella:channel', {detail: frame.text}));
  }, ENTRY);
  if (!send) return;
  // One reply event serves every reply: a new event per reply, with its wrapper in the
  // page's world, was about a third of what a reply costs on its way through this world.
  // A reply sent while another is still being dispatched gets its own.
  const replyEvent = document.createEvent('CustomEvent');
  let replying = false;
  const reply = (text) => {
    if (replying) { dispatch(new Event('__corvella:ipc-reply', {detail: text})); return; }
    replying = true;
    try {
      replyEvent.initCustomEvent('__corvella:ipc-reply', false, false, text);
      dispatch(replyEvent);
    } finally {
      replying = false;
    }
  };
  // The id of a call the shell did not read: the bridge's own calls start with it, so a
  // large one is not parsed again just for that.
  const leadingId = /^\{"id":(-?\d{1,15}),/;
  const idOf = (detail) => {
    const m = leadingId.exec(detail.slice(0, 32));
    if (m) return Number(m[1]);
    try { return parse(detail).id; } catch (_) { return null; }
  };
  // Whether the message would be over the shell's limit, in UTF-8 bytes, counted only
  // as far as needed.
  const tooLarge = (address, detail) => {
    if (!MAX_BYTES) return false;
    let n = address.length + 1;
    if (n + detail.length > MAX_BYTES) return true;
    if (n + detail.length * 3 <= MAX_BYTES) return false;
    for (let i = 0; i < detail.length; i++) {
      const c = detail.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xD800 && c < 0xDC00 && (detail.charCodeAt(i + 1) & 0xFC00) === 0xDC00) { n += 4; i++; }
      else n += 3;
      if (n > MAX_BYTES) return true;
    }
    return false;
  };
  // Calls sent together come as a JSON array; a failure of the whole message settles
  // each of them.
  const isBatch = (detail) => detail.charCodeAt(0) === 91;
  const idsOf = (detail) => {
    if (!isBatch(detail)) return [idOf(detail)];
    try { const calls = parse(detail); if (Array.isArray(calls)) return calls.map((c) => c && c.id); } catch (_) {}
    return [null];
  };
  const failAll = (detail, err) => {
    const texts = idsOf(detail).map((id) => {
      try { return stringify({id, err}); } catch (_) { return stringify({id: null, err}); }
    });
    reply(isBatch(detail) ? '[' + texts.join(',') + ']' : texts[0]);
  };
  window.addEventListener('__corvella:ipc', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const address = location.href;
    // Refused here, so a page's bulk never crosses to the shell.
    if (tooLarge(address, detail)) {
      Promise.resolve().then(() => failAll(detail, TOO_LARGE));
      return;
    }
    if (detail.indexOf(CHANNEL_PREFIX) !== -1)
      for (const m of detail.matchAll(channelRef)) channels.add(Number(m[1]));
    const settle = (frame) => {
      if (!frame || typeof frame.reply !== 'string' || !frame.reply) return;
      let text = frame.reply;
      // A call the shell could not read comes back without its id: put it back, so the
      // page's promise still settles.
      if (frame.unnamed === true) {
        try {
          const answer = parse(text);
          if (isBatch(detail)) { failAll(detail, answer.err); return; }
          answer.id = idOf(detail);
          text = stringify(answer);
        } catch (_) {}
      }
      reply(text);
    };
    const fail = (e) => failAll(detail, Str(e && e.message ? e.message : e));
    try { send(address, detail, settle, fail); } catch (e) { Promise.resolve().then(() => fail(e)); }
  });
})
