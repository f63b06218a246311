// The bridge's transport in WebKitGTK pages, run at document start just before the bridge:
// each call's text goes to the window's script message handler, and the handler's reply to
// that message is the call's answer text. A message the handler cannot take rejects its
// promise, and the bridge hears of it through fail. The handler's name is the one
// shell/gtk/transport_script.hpp registers.
window.__veltrun_transport__ = (receive) => {
  const channel = window.webkit.messageHandlers.veltrunIpc;
  return (text, fail) => { channel.postMessage(text).then(receive, fail); };
};
