#!/usr/bin/env python3
"""The two loopback postal-code services of the chain-scale load test.

  cepservices.py PORTFILE STATSFILE [--down-at S --down-for S]

Serves on 127.0.0.1, on ports of its own choosing written to PORTFILE as
"FIRST SECOND" once both listen:
  - the first, of the viacep kind (/ws/DIGITS/xml/): after every 50 answers
    within a minute it answers 429 with "Retry-After: 2" and keeps answering
    429 for those 2 seconds;
  - the second, of the brasilapi kind (/api/cep/v1/DIGITS): from --down-at
    seconds after its start it is down for --down-for seconds (no listening
    socket, its open connections closed), then up again.
CEPs beginning with 499 do not exist; every other CEP does. On SIGTERM it
writes STATSFILE (JSON): per service the requests it received, the distinct
CEPs, the User-Agents, and the requests that arrived while it had told
clients to wait (more than GRACE_MS after the 429 that began the pause,
which a counter that has not heard yet may still send).
"""
import json
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GRACE_MS = 250
PAUSE_S = 2
ANSWERS_PER_PAUSE = 50


def now():
    return time.monotonic()


class Service:
    def __init__(self, kind):
        self.kind = kind
        self.lock = threading.Lock()
        self.requests = 0
        self.ceps = set()
        self.agents = {}
        self.refused = 0
        self.in_cooldown = 0  # requests sent although told to wait
        self.answers = []  # times of answers within the last minute
        self.pause_from = None
        self.pauses = []  # seconds after the start each pause began
        self.started = now()
        self.pause_until = 0.0
        self.down = False
        self.connections = set()

    def stats(self):
        with self.lock:
            return {"kind": self.kind, "requests": self.requests, "ceps": len(self.ceps), "pauses": self.pauses,
                    "agents": self.agents, "refused_429": self.refused, "in_cooldown": self.in_cooldown}


def answer_body(kind, cep):
    missing = cep.startswith("499")
    n = int(cep[-3:])
    street = "Rua Teste %d" % n
    if kind == "viacep":
        if missing:
            return 200, "application/xml", "<?xml version=\"1.0\"?><xmlcep><erro>true</erro></xmlcep>"
        return 200, "application/xml", (
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlcep><cep>%s-%s</cep><logradouro>%s</logradouro>"
            "<complemento>de 1 a 999</complemento><bairro>Bela Vista</bairro><localidade>São Paulo</localidade>"
            "<uf>SP</uf></xmlcep>" % (cep[:5], cep[5:], street))
    if missing:
        return 404, "application/json", "{\"message\": \"CEP não encontrado\"}"
    return 200, "application/json", json.dumps(
        {"cep": cep, "state": "SP", "city": "São Paulo", "neighborhood": "Bela Vista", "street": street})


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            with service.lock:
                service.connections.add(self.connection)

        def finish(self):
            with service.lock:
                service.connections.discard(self.connection)
            super().finish()

        def send(self, status, ctype, body, extra=()):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", ctype + "; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            parts = [p for p in self.path.split("/") if p]
            cep = parts[1] if service.kind == "viacep" and len(parts) > 1 else (parts[-1] if parts else "")
            t = now()
            with service.lock:
                if service.down:
                    self.close_connection = True
                    return
                service.requests += 1
                service.ceps.add(cep)
                agent = self.headers.get("User-Agent", "")
                service.agents[agent] = service.agents.get(agent, 0) + 1
                refuse = False
                if service.kind == "viacep":
                    if t < service.pause_until:
                        refuse = True
                        if (t - service.pause_from) * 1000 > GRACE_MS:
                            service.in_cooldown += 1
                    else:
                        service.answers = [a for a in service.answers if t - a < 60]
                        if len(service.answers) >= ANSWERS_PER_PAUSE:
                            service.pause_from, service.pause_until = t, t + PAUSE_S
                            service.pauses.append(round(t - service.started, 1))
                            service.answers = []
                            refuse = True
                        else:
                            service.answers.append(t)
                if refuse:
                    service.refused += 1
            if refuse:
                self.send(429, "text/plain", "muitas consultas", [("Retry-After", str(PAUSE_S))])
                return
            self.send(*answer_body(service.kind, cep))

    return Handler


class Quiet(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went (a lookup past its hedge) is no failure here


class Server:
    def __init__(self, service):
        self.service = service
        self.httpd = Quiet(("127.0.0.1", 0), make_handler(service))
        self.port = self.httpd.server_address[1]
        self.thread = None
        self.start()

    def start(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def go_down(self):
        with self.service.lock:
            self.service.down = True
            conns = list(self.service.connections)
        self.httpd.shutdown()
        self.httpd.server_close()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def come_up(self):
        self.httpd = Quiet(("127.0.0.1", self.port), make_handler(self.service))
        with self.service.lock:
            self.service.down = False
        self.start()


def main(argv):
    if len(argv) not in (2, 6):
        sys.stderr.write(__doc__)
        return 2
    portfile, statsfile = argv[0], argv[1]
    down_at = down_for = None
    if len(argv) == 6:
        down_at, down_for = float(argv[3]), float(argv[5])
    first, second = Server(Service("viacep")), Server(Service("brasilapi"))

    def stop(*_):
        with open(statsfile, "w") as f:
            json.dump({"first": first.service.stats(), "second": second.service.stats()}, f)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    with open(portfile + ".tmp", "w") as f:
        f.write("%d %d\n" % (first.port, second.port))
    os.replace(portfile + ".tmp", portfile)
    if down_at is not None:
        time.sleep(down_at)
        second.go_down()
        time.sleep(down_for)
        second.come_up()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
