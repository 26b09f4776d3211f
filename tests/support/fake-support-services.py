#!/usr/bin/env python3
"""The help desk, the identity service and the storage service of a support submission, on one loopback port.

Prints the port on its first line of output, then serves until killed. Every request is appended to
<record>/requests.jsonl as it arrives (before its body is read) and again, completed, when answered; uploaded
bodies are kept as files in <record>.

  --storage-status N   status of every storage upload (default 200)
  --stall-storage      read no body of a storage upload and answer nothing (the sender must give up or cancel)
  --case-owner ADDR    e-mail address of the requester of every existing case (default: none exists)
"""

import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

lock = threading.Lock()
counter = [0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--storage-status", type=int, default=200)
    parser.add_argument("--stall-storage", action="store_true")
    parser.add_argument("--case-owner")
    options = parser.parse_args()

    def record(entry):
        with lock:
            with open(os.path.join(options.record, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *arguments):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        self.rfile.readline()
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def answer(self, status, payload):
            data = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def handle_any(self):
            parts = urlsplit(self.path)
            entry = {
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "headers": {key.lower(): value for key, value in self.headers.items()},
                "complete": False,
            }
            record(entry)
            entry["complete"] = True
            path = parts.path

            if path.startswith("/support_data/"):
                if options.stall_storage:
                    time.sleep(60)
                    return
                body = self.read_body()
                with lock:
                    counter[0] += 1
                    name = "upload-%d.bin" % counter[0]
                with open(os.path.join(options.record, name), "wb") as stored:
                    stored.write(body)
                entry["key"] = unquote(path[len("/support_data/"):])
                entry["bodyFile"] = name
                record(entry)
                self.answer(options.storage_status, {})
                return

            body = self.read_body()
            if path == "/identity":
                target = self.headers.get("X-Amz-Target", "")
                record(entry)
                if target.endswith(".GetId"):
                    self.answer(200, {"IdentityId": "us-east-1:fake-identity"})
                else:
                    self.answer(200, {"Credentials": {"AccessKeyId": "AKIDFAKE", "SecretKey": "fake-secret",
                                                      "SessionToken": "fake-session"}})
                return
            if path == "/api/v2/uploads.json":
                entry["bodySize"] = len(body)
                record(entry)
                self.answer(201, {"upload": {"token": "token-%d" % len(body)}})
                return
            if path == "/api/v2/tickets.json" or path.startswith("/api/v2/tickets/"):
                entry["json"] = json.loads(body or b"{}")
                record(entry)
                self.answer(201 if self.command == "POST" else 200, {"ticket": {"id": 900}})
                return
            if path.startswith("/api/v2/requests/") and options.case_owner:
                record(entry)
                self.answer(200, {"request": {"id": 900, "requester_id": 5}})
                return
            if path == "/api/v2/users/5.json" and options.case_owner:
                record(entry)
                self.answer(200, {"user": {"id": 5, "email": options.case_owner}})
                return
            record(entry)
            self.answer(404, {"error": "RecordNotFound", "description": "Not found"})

        do_GET = do_POST = do_PUT = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
