// The dialog plugin's page script: alert and confirm open the shell's native dialogs. They
// cannot block the page the way the browser's own do, so both return a promise (confirm's
// resolves with the answer); the page's code must await them.
(function () {
  'use strict';
  const ipc = window.__VELTRUN_IPC__;
  if (!ipc) {
    return;
  }
  window.alert = function (message) {
    return ipc.invoke('plugin:dialog|message', { message: String(message) });
  };
  window.confirm = function (message) {
    return ipc.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
