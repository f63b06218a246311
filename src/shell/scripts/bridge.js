// The page's side of the shell bridge, run at document start before any page script.
// window.__VELTRUN_IPC__ is the only door: invoke, the callback registry and the event
// listener registry. Events arrive in batches through the hidden deliver function.
//
// The backend's own script, run just before this one, leaves its transport in
// window.__veltrun_transport__: a function that takes the bridge's receive function (to be called
// with the text of every answer) and returns the post function, called with the text of every
// call and a function to call instead of an answer when the message cannot be delivered; a post
// that throws fails its call too. A call travels as [id, command, args] and its answer as
// [id, ok, value], so answers may come back in any order and by any route; a backend that has
// several answers at once may send them as one list of answers. Raw bytes given in place of the
// arguments (an ArrayBuffer, or a typed array or DataView over one) travel as
// [id, command, null, base64 of the bytes]: the native side reads them as a bytes payload.
(function () {
  'use strict';
  const connect = window.__veltrun_transport__;
  delete window.__veltrun_transport__;
  if (window.__VELTRUN_IPC__) {
    return;
  }
  const pending = new Map();  // call id -> { resolve, reject }
  let lastId = 0;

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) {
      return;  // not a call of this page, or answered already
    }
    pending.delete(id);
    if (ok) {
      call.resolve(value);
    } else {
      call.reject(value);
    }
  }

  // The JSON value of a text from the native side, or undefined (said on the console).
  function parseNative(text, what) {
    try {
      return JSON.parse(text);
    } catch (error) {
      console.error('invalid ' + what + ' from the native side: ' + error);
      return undefined;
    }
  }

  function settleAnswer(answer) {
    if (Array.isArray(answer) && answer.length === 3) {
      settle(answer[0], answer[1] === true, answer[2]);
    }
  }

  // An answer's id is a number or null, never a list: a list first is a list of answers.
  function receive(text) {
    const answer = parseNative(text, 'answer');
    if (Array.isArray(answer) && Array.isArray(answer[0])) {
      answer.forEach(settleAnswer);
    } else {
      settleAnswer(answer);
    }
  }

  const post = typeof connect === 'function' ? connect(receive) : null;

  const callbacks = new Map();
  // Listeners the page dropped itself; the shell learns of it a moment later.
  const droppedListeners = new Set();
  let droppedCount = 0;  // changes whenever the set does, so a batch can keep its recipients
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

  // The bytes of a binary argument, or null. Tested by tag, not instanceof, so that a buffer made
  // in another frame counts too.
  function bytesOf(args) {
    if (ArrayBuffer.isView(args)) {
      return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    }
    if (Object.prototype.toString.call(args) === '[object ArrayBuffer]') {
      return new Uint8Array(args);
    }
    return null;
  }

  function base64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {  // apply takes only so many arguments
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return window.btoa(binary);
  }

  function callText(id, cmd, args) {
    const bytes = bytesOf(args);
    if (bytes) {
      return JSON.stringify([id, cmd, null, base64(bytes)]);
    }
    return JSON.stringify([id, cmd, args === undefined ? {} : args]);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!post) {
        reject('the native bridge is not available');
        return;
      }
      const id = ++lastId;
      const message = callText(id, String(cmd), args);
      pending.set(id, { resolve, reject });
      const fail = (error) => settle(id, false, error);
      try {
        post(message, fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  function unregisterListener(event, eventId) {
    droppedListeners.add(listenerKey(event, eventId));
    droppedCount = droppedListeners.size;
  }

  // batch: [[event, [[listenerId, handle], ...], [payload, ...]], ...], runs of events in
  // emission order, or its JSON text, parsed once for the whole batch (the shell writes what
  // the engine reads faster). Every listener gets its own call per event, and one that throws
  // does not keep the others from theirs.
  function deliver(sent) {
    const batch = typeof sent === 'string' ? parseNative(sent, 'events') : sent;
    if (!Array.isArray(batch)) {
      return;
    }
    for (const [event, recipients, payloads] of batch) {
      let live = null;
      let liveFor = -1;
      for (const payload of payloads) {
        // A callback may drop a listener (its own or another) in the middle of a run.
        if (liveFor !== droppedCount) {
          live = recipients.filter(([id]) => !droppedListeners.has(listenerKey(event, id)));
          liveFor = droppedCount;
        }
        for (const [id, handle] of live) {
          try {
            runCallback(handle, { event, id, payload });
          } catch (error) {
            console.error(error);
          }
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
