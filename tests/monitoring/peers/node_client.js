// Talks to the server under test with Debian's node-ws.
//
// Usage: node node_client.js PORT (with NODE_PATH=/usr/share/nodejs). Prints
// one line per check ("ok NAME" or "FAIL NAME: DETAIL") and exits with 1 when
// any check failed.
'use strict';
const WebSocket = require('ws');

const port = Number(process.argv[2]);
const url = `ws://127.0.0.1:${port}/`;
const sizes = [125, 126, 65535, 65536, 1048576];
let failed = false;

function check(name, condition, detail = '') {
  console.log((condition ? 'ok ' : 'FAIL ') + name + (condition ? '' : ': ' + detail));
  if (!condition) failed = true;
}

// UTF-8 text of exactly `size` bytes, with characters of 1 to 4 bytes.
function textOfSize(size) {
  const pattern = ['a', 'é', '€', '𝄞'];
  let text = '';
  let length = 0;
  for (;;) {
    for (const character of pattern) {
      const width = Buffer.byteLength(character);
      if (length + width > size) return text + 'x'.repeat(size - length);
      text += character;
      length += width;
    }
  }
}

function open() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

// The next message, or null after `milliseconds`.
function nextMessage(ws, milliseconds) {
  return new Promise((resolve) => {
    const onMessage = (data, isBinary) => {
      clearTimeout(timer);
      resolve({ text: data.toString('utf8'), isBinary });
    };
    const timer = setTimeout(() => {
      ws.off('message', onMessage);
      resolve(null);
    }, milliseconds);
    ws.once('message', onMessage);
  });
}

function ping(ws, payload) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 10000);
    ws.once('pong', (data) => {
      clearTimeout(timer);
      resolve(data);
    });
    ws.ping(payload);
  });
}

async function echoesAndPings() {
  // permessage-deflate is offered (the library's default); the server names
  // no extension, so the client goes on without it.
  const ws = await open();
  check('no extension negotiated', ws.extensions === '', JSON.stringify(ws.extensions));
  for (const size of sizes) {
    const text = textOfSize(size);
    ws.send(text);
    const reply = await nextMessage(ws, 30000);
    check(`echo of ${size} bytes`, reply && !reply.isBinary && reply.text === text,
      reply ? `${Buffer.byteLength(reply.text)} bytes` : 'no reply');
  }
  ws.send('');
  const afterEmpty = await ping(ws, Buffer.from('after the empty message'));
  check('pong after an empty message', afterEmpty && afterEmpty.toString() === 'after the empty message');
  check('an empty message gets no reply', (await nextMessage(ws, 300)) === null);
  const long = Buffer.alloc(125, 'p');
  const pong = await ping(ws, long);
  check('ping of 125 bytes answered', pong && pong.equals(long));
  ws.send(Buffer.from('binary'), { binary: true });
  check('a binary message gets no reply', (await nextMessage(ws, 300)) === null);
  const closed = new Promise((resolve) => ws.once('close', (code) => resolve(code)));
  ws.close();
  // The server answers a close with an empty close frame: no status (1005),
  // not an abnormal end (1006).
  const code = await closed;
  check('clean close answered', code === 1005, `close code ${code}`);
}

async function abruptCloses() {
  const ws = await open();
  ws.send('hello');
  const reply = await nextMessage(ws, 10000);
  check('echo before an abrupt close', reply && reply.text === 'hello');
  ws.terminate();

  const next = await open();
  next.send('after the abrupt one');
  const after = await nextMessage(next, 10000);
  check('served after an abrupt close', after && after.text === 'after the abrupt one');
  next.close();
  await new Promise((resolve) => next.once('close', resolve));
}

(async () => {
  try {
    await echoesAndPings();
    await abruptCloses();
  } catch (error) {
    check('no exception', false, String(error && error.stack || error));
  }
  process.exit(failed ? 1 : 0);
})();
