"""The outside services of the program, served over HTTPS inside the services namespace.

Started by the driver as
    ip netns exec <prefix>-svc python3 e2eservices.py <config.json>
Every request any service receives is appended, as one JSON line, to the record file
named in the configuration (service, the caller's address, method, path, headers, raw
body as latin-1 text), so that the driver can check exactly what the program sent, who
sent it, and when.

Configuration (JSON):
  record        path of the record file
  cert, key     PEM files of the server certificate (empty: plain HTTP)
  services      names of the services to start (see e2enet.SERVICE_IPS)
  ips           name -> address
  ipinfo1       the JSON object service 1 answers with; its "ip" and "ip_decimal" are
                the caller's own address, so that each client sees its own
  ipinfo_peers  optional: caller address -> fields that replace those of ipinfo1
  netdb         list of [prefix, cidr, first_ip, last_ip, org_id, org_name]; the
                first entry whose prefix starts the asked address answers
  report_reply  body of the report server's reply to a POST
  version_file  body of ver.txt
  files         optional: path -> file whose bytes the update server serves at that path
  netdb_delay   optional: address -> seconds the network database waits before it
                answers a question about that address
  crowd_hang    optional: the report service takes GET /v1/crowd and never answers it;
                the record gets a second entry (service "crowd_hang") with the seconds
                the caller waited before it closed the connection
  botapi        optional: [address, port] of a plain-HTTP stand-in of the Telegram Bot
                API: POST /bot<token>/sendMessage answers {"ok": true, ...}
"""

import http.server
import ipaddress
import json
import os
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()


def make_handler(service, cfg):
    record_path = cfg["record"]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "e2e"

        def log_message(self, fmt, *args):
            pass

        def record(self, body):
            self.write_record({
                "time": time.time(),
                "service": service,
                "peer": self.client_address[0],
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            })

        def write_record(self, entry):
            with LOCK:
                with open(record_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def reply(self, status, body, ctype="text/plain; charset=utf-8"):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def handle_any(self):
            body = self.read_body()
            self.record(body)
            path = urllib.parse.urlsplit(self.path).path
            if service == "report":
                if (self.command == "GET" and path == "/v1/crowd"
                        and cfg.get("crowd_hang")):
                    self.hang()
                elif self.command == "POST":
                    self.reply(200, cfg.get("report_reply", "email:1\r\ntelegram:1"))
                else:
                    self.reply(200, "report server")
            elif service == "update":
                if path == "/soft/mtrkorvane/ver.txt":
                    self.reply(200, cfg["version_file"])
                elif path in cfg.get("files", {}):
                    with open(cfg["files"][path], "rb") as f:
                        self.reply(200, f.read(), "application/octet-stream")
                else:
                    self.reply(404, "404 Not Found")
            elif service == "ipinfo1":
                self.reply(200, json.dumps(self.ipinfo()), "application/json")
            elif service in ("ipinfo2", "ipinfo3"):
                self.reply(500, "unavailable")
            elif service == "netdb":
                self.reply(200, self.netdb_answer(body), "application/json")
            elif service == "botapi":
                self.botapi_answer(path, body)
            else:  # a public site
                self.reply(200, "<html>public site</html>", "text/html")

        def ipinfo(self):
            peer = self.client_address[0]
            answer = dict(cfg["ipinfo1"])
            answer["ip"] = peer
            answer["ip_decimal"] = int(ipaddress.IPv4Address(peer))
            answer.update(cfg.get("ipinfo_peers", {}).get(peer, {}))
            return answer

        def hang(self):
            """Takes the request and answers nothing until the caller gives up (at most a
            minute); records how long the caller waited."""
            started = time.time()
            self.connection.settimeout(60)
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            self.write_record({"time": time.time(), "service": "crowd_hang",
                               "peer": self.client_address[0], "method": "GET",
                               "path": self.path, "headers": [], "body": "",
                               "waited": time.time() - started})
            self.close_connection = True

        def botapi_answer(self, path, body):
            parts = path.split("/")
            if (self.command != "POST" or len(parts) != 3 or not parts[1].startswith("bot")
                    or parts[2] != "sendMessage"):
                self.reply(404, json.dumps({"ok": False, "error_code": 404,
                                            "description": "Not Found"}), "application/json")
                return
            with LOCK:
                cfg["message_id"] = cfg.get("message_id", 0) + 1
                message_id = cfg["message_id"]
            self.reply(200, json.dumps({"ok": True, "result": {
                "message_id": message_id, "date": int(time.time()),
                "chat": {"id": 0, "type": "group"}, "text": ""}}), "application/json")

        def netdb_answer(self, body):
            form = urllib.parse.parse_qs(body.decode("latin-1"))
            ip = (form.get("ip") or [""])[0]
            time.sleep(cfg.get("netdb_delay", {}).get(ip, 0))
            for prefix, cidr, first, last, org_id, org_name in cfg["netdb"]:
                if ip.startswith(prefix):
                    return json.dumps({
                        "ip": ip,
                        "network": {"cidr": cidr, "first_ip": first, "last_ip": last},
                        "organisation": {"id": org_id, "name": org_name},
                    })
            return json.dumps({"error": "not found"})

        do_GET = handle_any
        do_HEAD = handle_any
        do_POST = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer.server_bind asks the resolver for the address's name, which
        # inside the namespaces waits for a resolver that is not there.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cfg = json.load(f)
    context = None
    if cfg.get("cert"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cfg["cert"], cfg["key"])
    port = 443 if context else 80
    servers = []
    for name in cfg["services"]:
        server = Server((cfg["ips"][name], port), make_handler(name, cfg))
        if context:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if cfg.get("botapi"):
        addr, botport = cfg["botapi"]
        server = Server((addr, botport), make_handler("botapi", cfg))
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    with open(cfg["record"] + ".ready", "w") as f:
        f.write(str(os.getpid()))
    done.wait()
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
