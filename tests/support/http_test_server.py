#!/usr/bin/python3
"""A small HTTP(S) server for tests, on 127.0.0.1 only. Run with Debian's /usr/bin/python3.

  http_test_server.py FOLDER [CERT KEY]

Listens on a port the system chooses and prints it as the first line of standard output.
With CERT and KEY (PEM files) it speaks TLS.

Every request N (1, 2, ...) is stored in FOLDER:
  request-N.body  the request body as received
  request-N.json  {"method", "path", "headers": [[name, value], ...], "length",
                   "parts": [...]} - written last, so its presence means the request is complete.
A multipart/form-data body is read by Python's email parser; "parts" lists each part as
{"name", "filename", "contentType", "length"} and part K's bytes go to request-N.part-K;
"multipartError" says why a body that claims to be multipart could not be read.

The reply comes from FOLDER/answer.json when it exists (read for every request):
  {"status": 200, "body": "text", "bodyBytes": 0, "stallSeconds": 0,
   "headers": [[name, value], ...] or {name: value}, "bodyFile": PATH, "announcedLength": N, "noLength": false,
   "routes": {PATH: ANSWER, ...}, "answerBeforeBody": false}
"bodyBytes" above 0 replaces the body by that many "x"; "bodyFile" by that file's bytes;
"stallSeconds" waits that long after reading the request and before answering; "headers" are
sent besides Content-Type and Content-Length; "announcedLength" is sent as Content-Length
whatever the body holds; "noLength" sends no Content-Length and ends the body by closing the
connection. "routes" answers a request whose path (without query) is listed with that entry
instead. Without the file: 200 with the body "OK".
"answerBeforeBody" answers right after the request head and closes the connection without
reading the body; the record then has "length": -1.
"""

import email.parser
import email.policy
import http.server
import json
import os
import ssl
import sys
import threading
import time

FOLDER = sys.argv[1]
counter_lock = threading.Lock()
counter = [0]


def next_number():
    with counter_lock:
        counter[0] += 1
        return counter[0]


def read_answer():
    try:
        with open(os.path.join(FOLDER, "answer.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def multipart_parts(content_type, body, number):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        raise ValueError("not a multipart body")
    if message.defects:
        raise ValueError("defects: %r" % (message.defects,))
    parts = []
    for index, part in enumerate(message.iter_parts(), start=1):
        payload = part.get_payload(decode=True) or b""
        with open(os.path.join(FOLDER, "request-%d.part-%d" % (number, index)), "wb") as f:
            f.write(payload)
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "contentType": part.get_content_type(),
            "length": len(payload),
        })
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    def handle_any(self):
        number = next_number()
        answer = read_answer()
        answer = answer.get("routes", {}).get(self.path.split("?")[0], answer)
        if answer.get("answerBeforeBody"):
            self.answer_before_body(number, answer)
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with open(os.path.join(FOLDER, "request-%d.body" % number), "wb") as f:
            f.write(body)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "length": len(body),
        }
        content_type = self.headers.get("Content-Type") or ""
        if content_type.startswith("multipart/"):
            try:
                record["parts"] = multipart_parts(content_type, body, number)
            except Exception as error:  # noqa: BLE001 - reported to the test
                record["multipartError"] = str(error)
        temporary = os.path.join(FOLDER, "request-%d.json.tmp" % number)
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(temporary, os.path.join(FOLDER, "request-%d.json" % number))

        if answer.get("stallSeconds", 0) > 0:
            time.sleep(answer["stallSeconds"])
        reply = answer.get("body", "OK").encode("utf-8")
        if "bodyFile" in answer:
            with open(answer["bodyFile"], "rb") as f:
                reply = f.read()
        count = answer.get("bodyBytes", 0)
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        headers = answer.get("headers", [])
        for name, value in headers.items() if isinstance(headers, dict) else headers:
            self.send_header(name, value)
        if answer.get("noLength"):
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(answer.get("announcedLength", count if count > 0 else len(reply))))
        self.end_headers()
        try:
            if count > 0:
                chunk = b"x" * 65536
                while count > 0:
                    piece = chunk[:min(count, len(chunk))]
                    self.wfile.write(piece)
                    count -= len(piece)
            else:
                self.wfile.write(reply)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def answer_before_body(self, number, answer):
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "length": -1,
        }
        reply = answer.get("body", "OK").encode("utf-8")
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)
        self.wfile.flush()
        # Give the client the time to read the reply before the unread body
        # makes the close reset the connection.
        time.sleep(0.2)
        temporary = os.path.join(FOLDER, "request-%d.json.tmp" % number)
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(temporary, os.path.join(FOLDER, "request-%d.json" % number))
        self.close_connection = True

    do_GET = handle_any
    do_PUT = handle_any
    do_POST = handle_any

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) >= 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
