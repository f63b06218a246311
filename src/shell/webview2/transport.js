// The bridge's transport in the WebView2 backend, run at document start just before the
// bridge: calls go out through the web view's message channel as text, and every answer comes
// back as a message event carrying the answer's text. Without the channel (not a WebView2
// page) there is no transport and the bridge refuses every call.
window.__veltrun_transport__ = (receive) => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) {
    return null;
  }
  channel.addEventListener('message', (event) => receive(event.data));
  return (text) => {
    channel.postMessage(text);
  };
};
