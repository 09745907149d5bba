"""Sends exam page requests with Debian's python3-websockets and records the replies.

Usage: exam_page_client.py PORT REQUESTS OUT. REQUESTS is a JSON array of
{"text": TEXT, "wait": SECONDS}; each text goes out as one text message on one
connection, in order, and the reply that arrives within "wait" seconds (or null)
is written to OUT as a JSON array of strings and nulls. A request whose text is
{"binaryBytes": N} sends N bytes of "x" instead (long requests).
"""
import asyncio
import json
import sys

import websockets

PORT, REQUESTS, OUT = int(sys.argv[1]), sys.argv[2], sys.argv[3]


async def main():
    with open(REQUESTS, encoding="utf-8") as f:
        requests = json.load(f)
    replies = []
    async with websockets.connect(f"ws://127.0.0.1:{PORT}/", max_size=None) as ws:
        for request in requests:
            text = request["text"]
            await ws.send(text if isinstance(text, str) else "x" * text["binaryBytes"])
            try:
                replies.append(await asyncio.wait_for(ws.recv(), request["wait"]))
            except asyncio.TimeoutError:
                replies.append(None)
        # The connection still serves after everything above: a ping comes back.
        await asyncio.wait_for(await ws.ping(b"alive"), 10)
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump(replies, f)


asyncio.run(main())
