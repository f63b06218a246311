// The WebView2 backend's transport under the bridge script, in a page whose message channel
// (window.chrome.webview) is faked: calls leave as text through postMessage, answers arrive as
// message events carrying text, and a page without the channel refuses calls.
// Usage: node webview2_transport_test.mjs TRANSPORT_JS BRIDGE_JS
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const transport = readFileSync(process.argv[2], 'utf8');
const bridge = readFileSync(process.argv[3], 'utf8');

// `top`: the window of the top document; a frame's is another.
function page(channel, top) {
  const window = { crypto: globalThis.crypto, console };
  window.window = window;
  window.top = top ?? window;
  if (channel) {
    window.chrome = { webview: channel };
  }
  vm.runInNewContext(transport, window);
  vm.runInNewContext(bridge, window);
  return window;
}

function fakeChannel() {
  const channel = { sent: [], listeners: [] };
  channel.postMessage = (message) => channel.sent.push(message);
  channel.addEventListener = (type, listener) => channel.listeners.push([type, listener]);
  channel.answer = (text) => {
    for (const [type, listener] of channel.listeners) {
      if (type === 'message') listener({ data: text });
    }
  };
  return channel;
}

const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const outcome = (promise) =>
  promise.then((value) => ['ok', plain(value)], (error) => ['err', plain(error)]);

test('calls leave as text and answers in message events settle them', async () => {
  const channel = fakeChannel();
  const ipc = page(channel).__VELTRUN_IPC__;
  const first = outcome(ipc.invoke('frpc_status', { id: 'a' }));
  const second = outcome(ipc.invoke('plugin:dialog|open', { options: {} }));
  assert.equal(channel.sent.length, 2);
  for (const message of channel.sent) {
    assert.equal(typeof message, 'string');
  }
  const [[firstId, command, args], [secondId]] = channel.sent.map((text) => JSON.parse(text));
  assert.deepEqual([command, args], ['frpc_status', { id: 'a' }]);

  channel.answer(JSON.stringify([secondId, false, 'Command plugin:dialog|open not allowed by ACL']));
  channel.answer(JSON.stringify([firstId, true, 'running']));
  assert.deepEqual(await first, ['ok', 'running']);
  assert.deepEqual(await second, ['err', 'Command plugin:dialog|open not allowed by ACL']);
});

test('the transport hands itself over once and leaves no global behind', () => {
  const window = page(fakeChannel());
  assert.equal(window.__veltrun_transport__, undefined);
});

test('a page without the message channel, or a frame with one, refuses every call', async () => {
  const channel = fakeChannel();
  for (const window of [page(undefined), page(channel, {})]) {
    assert.deepEqual(await outcome(window.__VELTRUN_IPC__.invoke('config_list')),
                     ['err', 'the native bridge is not available']);
  }
  assert.deepEqual(channel.sent, []);
});
