// Sends exam page requests with Debian's node-ws and records the replies.
//
// Usage: node exam_page_client.js PORT REQUESTS OUT (NODE_PATH=/usr/share/nodejs).
// The same files as exam_page_client.py: REQUESTS a JSON array of
// {"text", "wait"}, OUT a JSON array of the replies (strings or null).
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [port, requestsFile, outFile] = process.argv.slice(2);
const requests = JSON.parse(fs.readFileSync(requestsFile, 'utf8'));
const ws = new WebSocket(`ws://127.0.0.1:${port}/`, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
const replies = [];
let waiting = null;

ws.on('message', (data, isBinary) => {
  if (waiting && !isBinary) {
    const done = waiting;
    waiting = null;
    done(data.toString('utf8'));
  }
});

function nextReply(seconds) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting = null;
      resolve(null);
    }, seconds * 1000);
    waiting = (text) => {
      clearTimeout(timer);
      resolve(text);
    };
  });
}

ws.on('open', async () => {
  for (const request of requests) {
    const text = typeof request.text === 'string' ? request.text : 'x'.repeat(request.text.binaryBytes);
    const reply = nextReply(request.wait);
    ws.send(text);
    replies.push(await reply);
  }
  ws.ping('alive');
  ws.once('pong', () => {
    fs.writeFileSync(outFile, JSON.stringify(replies));
    ws.close();
  });
});
ws.on('error', (error) => {
  console.error('FAIL ' + error.message);
  process.exit(1);
});
