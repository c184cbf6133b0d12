// The messenger's transport in WebView2: the webview's message channel, whose messages
// carry the sender document's address (Source) with them. Each call gets a sequence
// number, which the shell's reply names, so the answer finds its call.
(deliver) => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let seq = 0;
  webview.addEventListener('message', (event) => {
    const d = event.data;
    if (!d || typeof d !== 'object') return;
    if (typeof d.reply === 'string') {
      const settle = pending.get(d.seq);
      pending.delete(d.seq);
      if (settle) settle(d.reply);
    } else if (typeof d.channel === 'number' && typeof d.text === 'string') {
      deliver(d.channel, d.text);
    }
  });
  return (address, detail, settle) => {
    const n = ++seq;
    post(n + '\n' + detail);
    pending.set(n, settle);
  };
}
