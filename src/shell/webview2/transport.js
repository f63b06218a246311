// The bridge's transport in the WebView2 backend, run at document start just before the
// bridge: calls go out through the web view's message channel as text, and every answer comes
// back as a message event carrying the answer's text. Without the channel (not a WebView2
// page) there is no transport and the bridge refuses every call. Frames get none either:
// WebView2 runs the page scripts in every frame, and a frame's document is not the window's.
window.__veltrun_transport__ = (receive) => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window !== window.top) {
    return null;
  }
  channel.addEventListener('message', (event) => receive(event.data));
  return (text) => {
    channel.postMessage(text);
  };
};
