// The page side of the bridge transport as each backend builds it (messenger_dump),
// run against a stand-in for the shell's end of that backend, which answers with the
// frames the shell's codec makes:
//   node messenger_test.js <messenger_dump> <gtk transport.js> <win32 transport.js>
'use strict';
const assert = require('assert');
const {execFileSync} = require('child_process');
const vm = require('vm');

const [dump, gtkTransport, win32Transport] = process.argv.slice(2);
const MAX = 256;
const TOO_LARGE = 'message too large';
const ADDRESS = 'https://app.corvella.app/login';

// What the shell's codec makes of one row (see messenger_dump).
const shell = (...row) =>
  execFileSync(dump, ['frames'], {input: JSON.stringify(row) + '\n', encoding: 'utf8'}).replace(/\n$/, '');

// One document: the messenger, the page's view of its events, and the shell's end.
// sent: what crossed, each as {address, body, answer(text), fail(reason)}.
function page(backend) {
  const listeners = new Map();
  const replies = [], channelTexts = [], sent = [];
  // Events as the DOM has them: an event being dispatched cannot be dispatched again,
  // and initCustomEvent does nothing to it.
  const window = {
    addEventListener: (type, fn) => listeners.set(type, [...(listeners.get(type) || []), fn]),
    dispatchEvent: (event) => {
      if (event.dispatching) throw new Error('InvalidStateError: the event is already being dispatched');
      event.dispatching = true;
      try { (listeners.get(event.type) || []).forEach((fn) => fn(event)); } finally { event.dispatching = false; }
    },
  };
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init && init.detail; }
    initCustomEvent(type, bubbles, cancelable, detail) { if (!this.dispatching) Object.assign(this, {type, detail}); }
  }
  const document = {createEvent: (kind) => { assert.strictEqual(kind, 'CustomEvent'); return new CustomEvent(''); }};
  // The frame's window proxy: replace() puts the successor's document behind it, as a
  // navigation does, while this document's messenger and its calls live on.
  window.document = document;
  const replace = () => { window.document = {createEvent: document.createEvent}; };
  const context = vm.createContext({window, document, CustomEvent, location: {href: ADDRESS}});
  context.globalThis = context;
  let channel;
  if (backend.name === 'gtk') {
    window.webkit = {messageHandlers: {corvella: {postMessage(text) {
      const cut = text.indexOf('\n');
      // The backend hands the reply frame over as its JSON text (null for no frame).
      const answer = (frame) => frame || null;
      return new Promise((resolve, reject) => sent.push({
        address: text.slice(0, cut), body: text.slice(cut + 1),
        answer: (reply) => resolve(answer(shell('reply', '', reply))),
        failed: () => resolve(answer(shell('failed', ''))), fail: (r) => reject(new Error(r))}));
    }}}};
    // The backend runs the delivery script in the messenger's world.
    channel = (id, text) => vm.runInContext(shell('delivery', id, text), context);
  } else {
    const onMessage = [];
    const raise = (data) => onMessage.forEach((fn) => fn({data}));
    window.chrome = {webview: {
      addEventListener: (type, fn) => { if (type === 'message') onMessage.push(fn); },
      postMessage(text) {
        const cut = text.indexOf('\n');
        const seq = Number(text.slice(0, cut));
        // WebView2 gives the sender's address with the message itself (Source); the
        // backend posts each frame as JSON (none for no frame).
        const post = (frame) => { if (frame) raise(JSON.parse(frame)); };
        sent.push({address: ADDRESS, body: text.slice(cut + 1), seq,
                   answer: (reply) => post(shell('reply', String(seq), reply)),
                   failed: () => post(shell('failed', String(seq))), fail: null});
      },
    }};
    channel = (id, text) => raise(JSON.parse(shell('channel', id, text)));
    backend.raise = raise;
  }
  Object.assign(context, window);
  vm.runInContext(backend.script, context);
  window.addEventListener('__corvella:ipc-reply', (e) => replies.push(e.detail));
  window.addEventListener('__corvella:channel', (e) => channelTexts.push(e.detail));
  const call = (detail) => window.dispatchEvent(new CustomEvent('__corvella:ipc', {detail}));
  return {call, sent, replies, channelTexts, channel, window, replace};
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const callText = (id, extra = '') => `{"id":${id},"key":"k","cmd":"plugin:window|is_maximized","args":{${extra}}}`;

const backends = [
  {name: 'gtk', transport: gtkTransport},
  {name: 'win32', transport: win32Transport},
];
for (const b of backends) b.script = execFileSync(dump, ['script', b.transport, String(MAX), TOO_LARGE], {encoding: 'utf8'});

const cases = [
  ['a call crosses whole, stamped with its document, and its answer comes back', async (b) => {
    const p = page(b);
    p.call(callText(5));
    assert.deepStrictEqual(p.sent.map((s) => [s.address, s.body]), [[ADDRESS, callText(5)]]);
    p.sent[0].answer('{"id":5,"ok":true}');
    await settle();
    assert.deepStrictEqual(p.replies, ['{"id":5,"ok":true}']);
  }],
  ['answers cross back to the call they belong to, in any order', async (b) => {
    const p = page(b);
    p.call(callText(1));
    p.call(callText(2));
    p.sent[1].answer('{"id":2,"ok":2}');
    p.sent[0].answer('{"id":1,"ok":1}');
    await settle();
    assert.deepStrictEqual(p.replies, ['{"id":2,"ok":2}', '{"id":1,"ok":1}']);
  }],
  ['an answer the shell gave without an id gets the call\'s id back', async (b) => {
    const err = 'malformed bridge message';
    const rows = [
      [callText(5), [{id: 5, err}]],
      ['{"key":"k","id":9,"cmd":"x"}', [{id: 9, err}]],  // the id not first
      ['{not json', [{id: null, err}]],
      [`[${callText(1)},${callText(2)}]`, [[{id: 1, err}, {id: 2, err}]]],  // a batch: each call settles
    ];
    for (const [detail, want] of rows) {
      const p = page(b);
      p.call(detail);
      p.sent[0].answer(JSON.stringify({id: null, err}));
      await settle();
      assert.deepStrictEqual(p.replies.map((r) => JSON.parse(r)), want, detail);
    }
  }],
  ['replies and channel messages reach the page exactly as the shell wrote them', async (b) => {
    const texts = [
      '{"id":5,"ok":"a \\"quoted\\" \\\\ text"}',
      '{"id":5,"ok":"line\u2028and\u2029paragraph"}',
      '{"id":5,"ok":"nul \u0000 raw, \\u0000 escaped, \n \t"}',
      '{"id":5,"ok":"\u00e9\u20ac\ud83d\ude00"}',
      '[{"id":null,"err":"x"},{"id":2,"ok":null}]',  // a batch's reply names its calls
    ];
    for (const text of texts) {
      const p = page(b);
      p.call(callText(5, '"onEvent":"__CHANNEL__:3"'));
      p.sent[0].answer(text);
      p.channel(3, text);
      await settle();
      assert.deepStrictEqual([p.replies, p.channelTexts], [[text], [text]], JSON.stringify(text));
    }
  }],
  ['a message the shell failed on settles each of its calls', async (b) => {
    for (const [detail, want] of [[callText(5), [{id: 5, err: 'internal error'}]],
                                  [`[${callText(1)},${callText(2)}]`,
                                   [[{id: 1, err: 'internal error'}, {id: 2, err: 'internal error'}]]]]) {
      const p = page(b);
      p.call(detail);
      p.sent[0].failed();
      await settle();
      assert.deepStrictEqual(p.replies.map((r) => JSON.parse(r)), want);
    }
  }],
  ['an empty answer (a wrong key) settles nothing', async (b) => {
    const p = page(b);
    p.call(callText(5));
    p.sent[0].answer('');
    await settle();
    assert.deepStrictEqual(p.replies, []);
  }],
  ['a message over the limit, counted in UTF-8 with the address, never crosses', async (b) => {
    const room = MAX - ADDRESS.length - 1;  // bytes left for the call text
    const sized = (id, fill) => callText(id, `"t":"${fill}"`);
    const base = sized(7, '').length;
    const rows = [
      // (call text, crosses)
      [sized(7, 'a'.repeat(room - base)), true],
      [sized(7, 'a'.repeat(room - base + 1)), false],
      [sized(7, '\u00e9'.repeat(Math.floor((room - base) / 2))), true],  // two bytes each
      [sized(7, '\u20ac'.repeat(Math.floor((room - base) / 3) + 1)), false],  // three bytes each
      [sized(7, '\ud83d\ude00'.repeat(Math.floor((room - base) / 4))), true],  // a pair is four bytes
      [sized(7, '\ud83d\ude00'.repeat(Math.floor((room - base) / 4) + 1)), false],
      [`[${sized(1, 'a'.repeat(room))},${callText(2)}]`, false],
    ];
    for (const [detail, crosses] of rows) {
      const p = page(b);
      p.call(detail);
      await settle();
      assert.strictEqual(p.sent.length, crosses ? 1 : 0, `${detail.length} chars`);
      if (crosses) continue;
      const want = detail.startsWith('[') ? [[{id: 1, err: TOO_LARGE}, {id: 2, err: TOO_LARGE}]]
                                          : [{id: 7, err: TOO_LARGE}];
      assert.deepStrictEqual(p.replies.map((r) => JSON.parse(r)), want);
    }
  }],
  ['channel messages reach only the channels this document named', async (b) => {
    const p = page(b);
    p.call(callText(5, '"onEvent":"__CHANNEL__:3"'));
    p.channel(3, '{"index":0}');
    p.channel(4, '{"index":1}');
    await settle();
    assert.deepStrictEqual(p.channelTexts, ['{"index":0}']);
  }],
  ['answers and channel messages that come after the document was replaced go nowhere', async (b) => {
    const p = page(b);
    p.call(callText(1, '"onEvent":"__CHANNEL__:3"'));
    p.call(callText(2));
    p.sent[0].answer('{"id":1,"ok":1}');
    await settle();
    p.replace();
    p.sent[1].answer('{"id":2,"ok":2}');
    p.channel(3, '{"index":0}');
    await settle();
    assert.deepStrictEqual([p.replies, p.channelTexts], [['{"id":1,"ok":1}'], []]);
  }],
  ['what is not a call text is left alone', async (b) => {
    const p = page(b);
    p.call({id: 1});
    p.call(undefined);
    await settle();
    assert.deepStrictEqual([p.sent.length, p.replies.length], [0, 0]);
  }],
];
const only = {
  gtk: [['a message that cannot go settles its calls with the reason', async (b) => {
    for (const [detail, want] of [[callText(5), [{id: 5, err: 'gone'}]],
                                  [`[${callText(1)},${callText(2)}]`, [[{id: 1, err: 'gone'}, {id: 2, err: 'gone'}]]]]) {
      const p = page(b);
      p.call(detail);
      p.sent[0].fail('gone');
      await settle();
      assert.deepStrictEqual(p.replies.map((r) => JSON.parse(r)), want);
    }
  }]],
  win32: [['an answer naming no call of this document is dropped', async (b) => {
    const p = page(b);
    p.call(callText(5));
    b.raise(JSON.parse(shell('reply', '2', '{"id":5,"ok":1}')));
    b.raise(JSON.parse(shell('reply', '', '{"id":5,"ok":1}')));
    await settle();
    assert.deepStrictEqual(p.replies, []);
    p.sent[0].answer('{"id":5,"ok":1}');
    p.sent[0].answer('{"id":5,"ok":2}');  // once only
    await settle();
    assert.deepStrictEqual(p.replies, ['{"id":5,"ok":1}']);
  }], ['an answer that arrives while another is being delivered reaches the page too', async (b) => {
    // Answers come as the host's events here, so a page's reply listener can make the
    // next one arrive before the first has been delivered to every listener.
    const p = page(b);
    p.call(callText(1));
    p.call(callText(2));
    const seen = [];
    let nested = false;
    const window = p.window;
    window.addEventListener('__corvella:ipc-reply', (e) => {
      if (!nested) { nested = true; p.sent[1].answer('{"id":2,"ok":2}'); }
      seen.push(e.detail);
    });
    p.sent[0].answer('{"id":1,"ok":1}');
    p.sent[0].answer('{"id":1,"ok":1}');
    await settle();
    assert.deepStrictEqual(p.replies, ['{"id":1,"ok":1}', '{"id":2,"ok":2}']);
    assert.deepStrictEqual(seen, ['{"id":2,"ok":2}', '{"id":1,"ok":1}']);
  }]],
};

(async () => {
  let failed = 0;
  for (const b of backends) {
    for (const [name, run] of [...cases, ...only[b.name]]) {
      try {
        await run(b);
        console.log(`PASS ${b.name}: ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${b.name}: ${name}\n${e.stack}`);
      }
    }
  }
  process.exit(failed ? 1 : 0);
})();
