// The page's side of the shell bridge, run at document start before any page script.
// window.__VELTRUN_IPC__ is the only door: invoke, the callback registry and the event
// listener registry. Events arrive in batches through the hidden deliver function.
(function () {
  'use strict';
  if (window.__VELTRUN_IPC__) {
    return;
  }
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.veltrunIpc;

  const callbacks = new Map();
  // Listeners the page dropped itself; the shell learns of it a moment later.
  const droppedListeners = new Set();
  const listenerKey = (event, id) => JSON.stringify([String(event), Number(id)]);

  function transformCallback(fn, once) {
    const random = new Uint32Array(1);
    let handle;
    do {
      window.crypto.getRandomValues(random);
      handle = random[0];
    } while (handle === 0 || callbacks.has(handle));
    callbacks.set(handle, { fn, once: Boolean(once) });
    return handle;
  }

  function unregisterCallback(handle) {
    callbacks.delete(handle);
  }

  function runCallback(handle, value) {
    const entry = callbacks.get(handle);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(handle);
    }
    entry.fn(value);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the native bridge is not available');
        return;
      }
      const message = JSON.stringify([String(cmd), args === undefined ? {} : args]);
      channel.postMessage(message).then((reply) => {
        let answer;
        try {
          answer = JSON.parse(reply);
        } catch (error) {
          reject('invalid answer from the native side: ' + error);
          return;
        }
        if (answer[0]) {
          resolve(answer[1]);
        } else {
          reject(answer[1]);
        }
      }, reject);
    });
  }

  function unregisterListener(event, eventId) {
    droppedListeners.add(listenerKey(event, eventId));
  }

  // batch: [[event, [[listenerId, handle], ...], payload], ...] in emission order; every
  // listener gets its own call, and one that throws does not keep the others from theirs.
  function deliver(batch) {
    for (const [event, recipients, payload] of batch) {
      for (const [id, handle] of recipients) {
        if (droppedListeners.has(listenerKey(event, id))) {
          continue;
        }
        try {
          runCallback(handle, { event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  Object.defineProperty(window, '__VELTRUN_IPC__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, unregisterListener }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, '__veltrun_deliver__', {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
