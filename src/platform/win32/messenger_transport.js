// The messenger's transport in WebView2: the webview's message channel, whose messages
// carry the sender document's address (Source) with them. Each call gets a sequence
// number, which the shell's reply frame names (seq), so the answer finds its call; a
// frame without one is a channel frame.
(deliver) => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let seq = 0;
  webview.addEventListener('message', (event) => {
    const frame = event.data;
    if (!frame || typeof frame !== 'object') return;
    if (frame.seq === undefined) {
      deliver(frame);
      return;
    }
    const settle = pending.get(frame.seq);
    pending.delete(frame.seq);
    if (settle) settle(frame);
  });
  return (address, detail, settle) => {
    const n = ++seq;
    post(n + '\n' + detail);
    pending.set(n, settle);
  };
}
