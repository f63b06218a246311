// The bridge script over a transport that answers out of band, as a backend without replies to
// messages has it: calls carry their id, answers find their call by it in any order, and a
// failing transport rejects only the call it failed. Usage: node bridge_script_test.mjs BRIDGE_JS
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(process.argv[2], 'utf8');

// A page with the bridge loaded over `transport` (undefined: no backend script ran); `crypto`
// may make the callback handles predictable.
function page(transport, crypto = globalThis.crypto) {
  const window = { crypto, console, btoa };
  window.window = window;
  if (transport) {
    window.__veltrun_transport__ = transport;
  }
  vm.runInNewContext(source, window);
  return window;
}

// A transport that keeps the messages; the test answers them through `answer`. `post` gets the
// call's fail function and may fail the delivery.
function outOfBand(post = () => undefined) {
  const wire = { sent: [], receive: null };
  wire.connect = (receive) => {
    wire.receive = receive;
    return (text, fail) => {
      wire.sent.push(JSON.parse(text));
      post(fail);
    };
  };
  wire.answer = (id, ok, value) => wire.receive(JSON.stringify([id, ok, value]));
  return wire;
}

// Values parsed inside the page belong to its realm; compared here as plain data.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const outcome = (promise) =>
  promise.then((value) => ['ok', plain(value)], (error) => ['err', plain(error)]);

test('calls carry ids and answers settle their own call in any order', async () => {
  const wire = outOfBand();
  const ipc = page(wire.connect).__VELTRUN_IPC__;
  const first = outcome(ipc.invoke('config_list'));
  const second = outcome(ipc.invoke('frpc_stop', { id: 'a' }));
  const third = outcome(ipc.invoke('frpc_status', { id: 'b' }));
  const [a, b, c] = wire.sent;
  assert.deepEqual(wire.sent.map(([, command, args]) => [command, args]), [
    ['config_list', {}],
    ['frpc_stop', { id: 'a' }],
    ['frpc_status', { id: 'b' }],
  ]);
  assert.equal(new Set([a[0], b[0], c[0]]).size, 3);

  wire.answer(c[0], true, 'running');
  wire.answer(a[0], true, []);
  wire.answer(b[0], false, 'frpc 未运行');
  wire.answer(b[0], true, 'too late');  // a call settles once
  wire.answer(12345, true, 'nobody');   // nor does an unknown id reach anyone
  assert.deepEqual(await Promise.all([first, second, third]),
    [['ok', []], ['err', 'frpc 未运行'], ['ok', 'running']]);
});

test('a list of answers in one message settles each of its calls', async () => {
  const wire = outOfBand();
  const ipc = page(wire.connect).__VELTRUN_IPC__;
  const calls = ['a', 'b', 'c'].map((command) => outcome(ipc.invoke(command)));
  const [a, b, c] = wire.sent.map(([id]) => id);
  wire.receive(JSON.stringify([[c, true, 3], [a, false, 'no'], [12345, true, 'nobody'], 'junk']));
  wire.receive(JSON.stringify([[b, true, [2]]]));
  assert.deepEqual(await Promise.all(calls), [['err', 'no'], ['ok', [2]], ['ok', 3]]);
});

test('an answer that is not an answer is dropped and the calls stay open', async () => {
  const wire = outOfBand();
  const ipc = page(wire.connect).__VELTRUN_IPC__;
  const call = outcome(ipc.invoke('echo', { a: 1 }));
  const errors = console.error;
  console.error = () => {};
  try {
    wire.receive('not json');
    wire.receive('[null,false,"invalid IPC message: not JSON"]');
  } finally {
    console.error = errors;
  }
  wire.answer(wire.sent[0][0], true, { a: 1 });
  assert.deepEqual(await call, ['ok', { a: 1 }]);
});

test('a failing transport rejects only the call it failed', async () => {
  let failure = null;
  const wire = outOfBand((fail) => failure && failure(fail));
  const ipc = page(wire.connect).__VELTRUN_IPC__;
  failure = () => { throw 'channel closed'; };
  const thrown = outcome(ipc.invoke('a'));
  failure = (fail) => Promise.reject('reply lost').catch(fail);
  const rejected = outcome(ipc.invoke('b'));
  failure = null;
  const fine = outcome(ipc.invoke('c'));
  wire.answer(wire.sent[2][0], true, null);
  assert.deepEqual(await Promise.all([thrown, rejected, fine]),
    [['err', 'channel closed'], ['err', 'reply lost'], ['ok', null]]);
});

test('raw bytes in place of the arguments travel as base64 in a fourth place', () => {
  const wire = outOfBand();
  const ipc = page(wire.connect).__VELTRUN_IPC__;
  const buffer = new Uint8Array([0, 1, 2, 255, 104, 105]).buffer;
  const many = new Uint8Array(70000).fill(7);  // more than one run of String.fromCharCode
  ipc.invoke('typed', new Uint8Array([0, 1, 2, 255]));
  ipc.invoke('buffer', buffer);
  ipc.invoke('view', new DataView(buffer, 4, 2));  // only the bytes it views
  ipc.invoke('empty', new Uint8Array(0));
  ipc.invoke('many', many);
  ipc.invoke('list', [1, 2]);  // still JSON
  assert.deepEqual(wire.sent.map(([, ...rest]) => rest), [
    ['typed', null, 'AAEC/w=='],
    ['buffer', null, 'AAEC/2hp'],
    ['view', null, 'aGk='],
    ['empty', null, ''],
    ['many', null, Buffer.from(many).toString('base64')],
    ['list', [1, 2]],
  ]);
});

test('the transport is taken once and without one every call is refused', async () => {
  const wire = outOfBand();
  const window = page(wire.connect);
  assert.equal('__veltrun_transport__' in window, false);
  assert.ok(Object.isFrozen(window.__VELTRUN_IPC__));
  assert.deepEqual(Object.keys(window.__VELTRUN_IPC__).sort(),
    ['invoke', 'transformCallback', 'unregisterCallback', 'unregisterListener']);

  const bare = page(undefined).__VELTRUN_IPC__;
  assert.deepEqual(await outcome(bare.invoke('config_list')),
    ['err', 'the native bridge is not available']);
});

// Callback handles 1, 2, 3, ... in registration order.
const countingCrypto = () => {
  let next = 1;
  return { getRandomValues: (array) => { array[0] = next++; return array; } };
};

// What the listeners' callbacks received, as [name, listener id, payload].
function listeners(window, names) {
  const heard = [];
  const ipc = window.__VELTRUN_IPC__;
  for (const name of names) {
    ipc.transformCallback((record) => heard.push([name, record.id, plain(record.payload)]));
  }
  return heard;
}

test('a batch script as the native side writes it reaches the listener once per event', () => {
  // The scripts of the native side's own test of the same batch: the JSON as text, and as the
  // argument itself.
  const scripts = [
    String.raw`window.__veltrun_deliver__&&window.__veltrun_deliver__('[["tunnel:log",[[1,7]],[{"id":"t\'1","log":"a\\\\b"},{"id":"t\'1","log":"c\u2028"}]]]');`,
    'window.__veltrun_deliver__([["tunnel:log",[[1,7]],[{"id":"t\'1","log":"a\\\\b"},{"id":"t\'1","log":"c\u2028"}]]]);',
  ];
  for (const script of scripts) {
    const window = page(outOfBand().connect, countingCrypto());
    const heard = listeners(window, ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'h7']);
    vm.runInNewContext(script, window);
    assert.deepEqual(heard, [
      ['h7', 1, { id: "t'1", log: 'a\\b' }],
      ['h7', 1, { id: "t'1", log: 'c\u2028' }],
    ], script);
  }
});

test('every listener gets each event of a batch in order, apart from those dropped', () => {
  const window = page(outOfBand().connect, countingCrypto());
  const heard = listeners(window, ['a', 'b', 'status']);
  const ipc = window.__VELTRUN_IPC__;
  let calls = 0;
  // Handle 4 throws; handle 5 drops listener 2 (handle 2) while the run is on.
  ipc.transformCallback(() => { throw new Error('listener failed'); });
  ipc.transformCallback(() => { if (++calls === 2) ipc.unregisterListener('tunnel:log', 2); });
  const errors = [];
  const consoleError = console.error;
  console.error = (error) => errors.push(String(error));
  try {
    window.__veltrun_deliver__(JSON.stringify([
      ['tunnel:log', [[1, 1], [2, 2], [4, 4], [5, 5]], [{ n: 1 }, { n: 2 }, { n: 3 }]],
      ['tunnel:status', [[3, 3]], [{ s: 'running' }]],
      ['tunnel:log', [[1, 1], [2, 2]], [{ n: 4 }]],
    ]));
    window.__veltrun_deliver__('[[not json');
  } finally {
    console.error = consoleError;
  }
  assert.deepEqual(heard, [
    ['a', 1, { n: 1 }], ['b', 2, { n: 1 }],
    ['a', 1, { n: 2 }], ['b', 2, { n: 2 }],
    ['a', 1, { n: 3 }],
    ['status', 3, { s: 'running' }],
    ['a', 1, { n: 4 }],
  ]);
  assert.equal(errors.length, 4);  // three failed callbacks, one unreadable batch
});
