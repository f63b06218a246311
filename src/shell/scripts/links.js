// The shell plugin's page script: a click on (or inside) a link that opens in a new window
// ("_blank") and points at a web, mail or telephone address goes to the desktop's default
// handler instead of the web view; every other click takes its normal course.
(function () {
  'use strict';
  const ipc = window.__VELTRUN_IPC__;
  if (!ipc) {
    return;
  }
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function onClick(event) {
    let element = event.target;
    while (element && !(element instanceof HTMLAnchorElement)) {
      element = element.parentElement;
    }
    if (!element) {
      return;
    }
    const address = element.href;
    if (address && schemes.some((scheme) => address.startsWith(scheme)) &&
        element.target === '_blank') {
      event.preventDefault();
      ipc.invoke('plugin:shell|open', { path: address }).catch((error) => console.error(error));
    }
  }

  function watch() {
    document.body.addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    watch();
  } else {
    document.addEventListener('DOMContentLoaded', watch, true);
  }
})();
