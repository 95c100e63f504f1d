#!/usr/bin/env python3
"""A stand-in Internet gateway device for the tests of the UPnP control point.

It answers SSDP searches on a datagram socket of 127.0.0.1 and serves its device description
and the SOAP control of one WANIPConnection service over HTTP on another port of 127.0.0.1.
It prints "HTTP <port>" and then "PORT <search port>" (the port the tests send M-SEARCH to),
and ends at the end of its standard input or after --idle seconds without a request.

Options:
  --usns A,B,...     the USN of each answer sent to one search, in order (default: the
                     gateway's USN twice, as routers repeat their answers)
  --desc KIND        normal | embedded | urlbase | no-wanip | oversized | bad-xml
  --ext-ip TEXT      the answer of GetExternalIPAddress (default 198.51.100.7)
  --mappings N       N mappings of another client at the start (ports 40000 on)
  --preload E:P:C:I:D  one mapping at the start: external port, protocol, client, internal
                     port, description (may be repeated)
  --fault A:S:C:D    the action A answers status S with a Fault of code C and description D
                     (S may be 200); may be repeated
  --location URL     the LOCATION every answer gives (default: its own description)
  --max-index N      GetGenericPortMappingEntry never fails below index N (a gateway that
                     lists without end): entries past the real ones repeat the last one

Hostile gateways and spoofers (in the URLs, {http} stands for the gateway's HTTP port and
{decoy} for the decoy's):
  --decoy            a second HTTP server on 127.0.0.1 (the port a spoofer aims at, such as the
                     server's own Manage port): prints "DECOY <port>" after "HTTP <port>" and
                     "DECOY-HIT <method> <path>" for each request, which it answers like the
                     gateway (its description names the decoy for control)
  --spoof-from ADDR  before the answers of each search, one more answer with another USN sent
                     from a socket of ADDR (another loopback address)
  --spoof-location URL  the LOCATION of that spoofed answer
  --control-url URL  the WANIPConnection service's controlURL in the description
  --urlbase URL      a URLBase element in the description
  --redirect URL     the description is answered with "302 Found" to URL
  --soap-redirect URL  every SOAP action is answered with "307 Temporary Redirect" to URL

Standard input: "notify <port>" sends announcements to 127.0.0.1:<port> (one WANIPConnection
alive twice, its bye-bye, and one root device alive) and prints "NOTIFIED <port>"; "list" prints one line "MAPPING <ext> <proto> <client> <int> <descr>" per
mapping, "ASKED <count> <highest index>" of the GetGenericPortMappingEntry requests (which are
not told one by one) and "DONE".

Standard output tells each event: "SEARCH <sender> ST=<st>", "GET <path>", "SOAP <action>
<json of the arguments>", "BADXML <action>" for a body that is no XML, "BODY <action> <raw body
as JSON text>" for AddPortMapping. Nothing is ever sent but to the sender of a request.
"""
import argparse
import http.server
import json
import socket
import socketserver
import sys
import threading
import time
import xml.etree.ElementTree as ET

LOCK = threading.Lock()
MAPPINGS = {}  # (ext, proto) -> dict
LAST_SEEN = [time.time()]
ARGS = None
ASKED = [0, -1]  # GetGenericPortMappingEntry requests and the highest index asked
UUID = "uuid:4d696e69-1111-2222-3333-000000000001"
SERVICE_TYPE = "urn:schemas-upnp-org:service:WANIPConnection:1"


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


PORTS = {"http": 0, "decoy": 0}


def fill(url):
    return url.replace("{http}", str(PORTS["http"])).replace("{decoy}", str(PORTS["decoy"]))


def description(http_port, control=None):
    kind = ARGS.desc
    base = "http://127.0.0.1:%d" % http_port
    control = control or (fill(ARGS.control_url) if ARGS.control_url else "/ctl/IPConn")
    wanip = ("<service><serviceType>%s</serviceType>"
             "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
             "<controlURL>%s</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
             "<SCPDURL>/WANIPCn.xml</SCPDURL></service>" % (SERVICE_TYPE, escape(control)))
    ppp = ("<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANPPPConn1</serviceId>"
           "<controlURL>/ctl/PPPConn</controlURL><eventSubURL>/evt/PPPConn</eventSubURL>"
           "<SCPDURL>/WANPPPCn.xml</SCPDURL></service>")
    common = ("<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
              "</serviceType><serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
              "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
              "<SCPDURL>/WANCfg.xml</SCPDURL></service>")
    conn_services = "" if kind == "no-wanip" else wanip + ppp
    url_base = "<URLBase>%s/</URLBase>" % base if kind == "urlbase" else ""
    if ARGS.urlbase:
        url_base = "<URLBase>%s</URLBase>" % escape(fill(ARGS.urlbase))
    padding = ""
    if kind == "oversized":
        padding = "<!-- " + "x" * (1200 * 1024) + " -->"
    doc = ('<?xml version="1.0"?>\n'
           '<root xmlns="urn:schemas-upnp-org:device-1-0">'
           '<specVersion><major>1</major><minor>0</minor></specVersion>' + url_base +
           '<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>'
           '<friendlyName>Fake Gateway</friendlyName><manufacturer>Test Peers</manufacturer>'
           '<modelDescription>Loopback gateway</modelDescription><modelName>FG</modelName>'
           '<modelNumber>1</modelNumber><UDN>' + UUID + '</UDN>' + padding +
           '<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1'
           '</serviceType><serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId>'
           '<controlURL>/ctl/L3F</controlURL><eventSubURL>/evt/L3F</eventSubURL>'
           '<SCPDURL>/L3F.xml</SCPDURL></service></serviceList>'
           '<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>'
           '<friendlyName>WANDevice</friendlyName><UDN>' + UUID + '-wan</UDN>'
           '<serviceList>' + common + '</serviceList>'
           '<deviceList><device>'
           '<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>'
           '<friendlyName>WANConnectionDevice</friendlyName><UDN>' + UUID + '-conn</UDN>'
           '<serviceList>' + conn_services + '</serviceList>'
           '</device></deviceList></device></deviceList>'
           '<presentationURL>' + base + '/</presentationURL></device></root>\n')
    if kind == "bad-xml":
        doc = doc[:len(doc) // 2]
    return doc.encode()


def fault_body(code, text):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
            '<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
            '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
            '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault></s:Body>'
            '</s:Envelope>\r\n' % (code, text)).encode()


def answer_body(action, values):
    inner = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in values)
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>\r\n'
            % (action, SERVICE_TYPE, inner, action)).encode()


def escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def mapping_values(m):
    return [("NewRemoteHost", ""), ("NewExternalPort", str(m["ext"])), ("NewProtocol", m["proto"]),
            ("NewInternalPort", str(m["int"])), ("NewInternalClient", m["client"]),
            ("NewEnabled", "1"), ("NewPortMappingDescription", m["descr"]),
            ("NewLeaseDuration", "0")]


def soap(action, args):
    """(status, body) of one action."""
    for f in ARGS.fault:
        name, status, code, text = f.split(":", 3)
        if name == action:
            return int(status), fault_body(int(code), text)
    with LOCK:
        ordered = sorted(MAPPINGS.values(), key=lambda m: m["order"])
        if action == "GetExternalIPAddress":
            return 200, answer_body(action, [("NewExternalIPAddress", ARGS.ext_ip)])
        if action == "GetStatusInfo":
            return 200, answer_body(action, [("NewConnectionStatus", "Connected"),
                                             ("NewLastConnectionError", "ERROR_NONE"),
                                             ("NewUptime", "100")])
        if action == "GetGenericPortMappingEntry":
            index = int(args.get("NewPortMappingIndex", "-1") or -1)
            if 0 <= index < len(ordered):
                return 200, answer_body(action, mapping_values(ordered[index])[1:])
            if ordered and 0 <= index < ARGS.max_index:
                return 200, answer_body(action, mapping_values(ordered[-1])[1:])
            return 500, fault_body(713, "SpecifiedArrayIndexInvalid")
        key = (int(args.get("NewExternalPort", "0") or 0), args.get("NewProtocol", ""))
        if action == "GetSpecificPortMappingEntry":
            m = MAPPINGS.get(key)
            if m is None:
                return 500, fault_body(714, "NoSuchEntryInArray")
            return 200, answer_body(action, mapping_values(m)[3:])
        if action == "DeletePortMapping":
            if MAPPINGS.pop(key, None) is None:
                return 500, fault_body(714, "NoSuchEntryInArray")
            return 200, answer_body(action, [])
        if action == "AddPortMapping":
            if key[1] not in ("TCP", "UDP") or key[0] <= 0:
                return 500, fault_body(402, "Invalid Args")
            old = MAPPINGS.get(key)
            client = args.get("NewInternalClient", "")
            if old is not None and old["client"] != client:
                return 500, fault_body(718, "ConflictInMappingEntry")
            order = old["order"] if old else time.time()
            MAPPINGS[key] = {"ext": key[0], "proto": key[1], "client": client,
                             "int": int(args.get("NewInternalPort", "0") or 0),
                             "descr": args.get("NewPortMappingDescription", ""), "order": order}
            return 200, answer_body(action, [])
    return 500, fault_body(401, "Invalid Action")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="text/xml; charset=\"utf-8\""):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Server", "FakeOS/1.0 UPnP/1.0 FakeGateway/1.0")
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, status, url):
        self.send_response(status)
        self.send_header("Location", fill(url))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        LAST_SEEN[0] = time.time()
        say("GET " + self.path)
        if self.path == "/rootDesc.xml" and ARGS.redirect:
            self.redirect(302, ARGS.redirect)
        elif self.path == "/rootDesc.xml":
            self.send(200, description(self.server.server_address[1]))
        else:
            self.send(404, b"not here", "text/plain")

    def do_POST(self):
        LAST_SEEN[0] = time.time()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        if ARGS.soap_redirect:
            say("REDIRECTED " + action)
            self.redirect(307, ARGS.soap_redirect)
            return
        if self.path != "/ctl/IPConn":
            say("POST " + self.path)
            self.send(404, b"not here", "text/plain")
            return
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            say("BADXML " + action)
            self.send(500, fault_body(402, "Invalid Args"))
            return
        args = {}
        for element in root.iter():
            tag = element.tag.split("}")[-1]
            if tag == action:
                for child in element:
                    args[child.tag.split("}")[-1]] = child.text or ""
        if action == "GetGenericPortMappingEntry":
            # Listings can be long: counted, and told by "list", so that the output pipe
            # never fills while the client waits.
            with LOCK:
                ASKED[0] += 1
                ASKED[1] = max(ASKED[1], int(args.get("NewPortMappingIndex", "0") or 0))
            status, answer = soap(action, args)
            self.send(status, answer)
            return
        if action == "AddPortMapping":
            say("BODY " + action + " " + json.dumps(body.decode("utf-8", "replace")))
        say("SOAP " + action + " " + json.dumps(args, sort_keys=True))
        status, answer = soap(action, args)
        self.send(status, answer)


class DecoyHandler(Handler):
    """Stands for a port no gateway owns: every request is told, and answered as the gateway
    would, so that a client that trusts what it is sent goes on to its next step here."""

    def do_GET(self):
        say("DECOY-HIT GET " + self.path)
        control = "http://127.0.0.1:%d/ctl/IPConn" % PORTS["decoy"]
        self.send(200, description(PORTS["decoy"], control))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        say("DECOY-HIT POST " + self.path)
        self.send(500, fault_body(401, "Invalid Action"))


class HttpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that closes its connection after the answer is normal here; a traceback on
        # the shared output would break the lines the tests read.
        pass


def ssdp_loop(sock, http_port):
    usns = ARGS.usns.split(",") if ARGS.usns else [UUID + "::urn:schemas-upnp-org:device:"
                                                    "InternetGatewayDevice:1"] * 2
    while True:
        data, sender = sock.recvfrom(65536)
        LAST_SEEN[0] = time.time()
        text = data.decode("latin-1")
        st = ""
        for line in text.split("\r\n"):
            if line.lower().startswith("st:"):
                st = line[3:].strip()
        say("SEARCH %s:%d ST=%s" % (sender[0], sender[1], st))
        if not text.startswith("M-SEARCH * HTTP/1.1\r\n"):
            continue
        if ARGS.spoof_from:
            spoofer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            spoofer.bind((ARGS.spoof_from, 0))
            answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                      "USN: uuid:5p00f::%s\r\nEXT:\r\nSERVER: Spoof/1.0\r\nLOCATION: %s\r\n\r\n"
                      % (st, st, fill(ARGS.spoof_location)))
            spoofer.sendto(answer.encode(), sender)
            spoofer.close()
        for usn in usns:
            answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n" % st)
            if usn != "-":
                answer += "USN: %s\r\n" % usn
            location = ARGS.location or "http://127.0.0.1:%d/rootDesc.xml" % http_port
            answer += ("EXT:\r\nSERVER: FakeOS/1.0 UPnP/1.0 FakeGateway/1.0\r\n"
                       "LOCATION: %s\r\n\r\n" % location)
            sock.sendto(answer.encode(), sender)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--usns", default="")
    parser.add_argument("--desc", default="normal")
    parser.add_argument("--ext-ip", default="198.51.100.7")
    parser.add_argument("--mappings", type=int, default=0)
    parser.add_argument("--preload", action="append", default=[])
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--max-index", type=int, default=0)
    parser.add_argument("--location", default="")
    parser.add_argument("--idle", type=int, default=120)
    parser.add_argument("--decoy", action="store_true")
    parser.add_argument("--spoof-from", default="")
    parser.add_argument("--spoof-location", default="http://127.0.0.1:{decoy}/rootDesc.xml")
    parser.add_argument("--control-url", default="")
    parser.add_argument("--urlbase", default="")
    parser.add_argument("--redirect", default="")
    parser.add_argument("--soap-redirect", default="")
    ARGS = parser.parse_args()
    for n in range(ARGS.mappings):
        MAPPINGS[(40000 + n, "TCP")] = {"ext": 40000 + n, "proto": "TCP", "client": "127.0.0.9",
                                        "int": 80, "descr": "other %d" % n, "order": n}
    for n, item in enumerate(ARGS.preload):
        ext, proto, client, internal, descr = item.split(":", 4)
        MAPPINGS[(int(ext), proto)] = {"ext": int(ext), "proto": proto, "client": client,
                                       "int": int(internal), "descr": descr,
                                       "order": ARGS.mappings + n}

    server = HttpServer(("127.0.0.1", 0), Handler)
    http_port = server.server_address[1]
    PORTS["http"] = http_port
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if ARGS.decoy:
        decoy = HttpServer(("127.0.0.1", 0), DecoyHandler)
        PORTS["decoy"] = decoy.server_address[1]
        threading.Thread(target=decoy.serve_forever, daemon=True).start()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    threading.Thread(target=ssdp_loop, args=(sock, http_port), daemon=True).start()
    say("HTTP %d" % http_port)
    if ARGS.decoy:
        say("DECOY %d" % PORTS["decoy"])
    say("PORT %d" % sock.getsockname()[1])

    def idle_watch():
        while time.time() - LAST_SEEN[0] < ARGS.idle:
            time.sleep(1)
        say("IDLE")
        sys.stdout.flush()
        import os
        os._exit(0)

    threading.Thread(target=idle_watch, daemon=True).start()
    for line in sys.stdin:
        if line.startswith("notify "):
            # Announcements to a listener of this machine, unicast to 127.0.0.1: one alive twice,
            # one bye-bye and one of another service, which a listener must not count.
            port = int(line.split()[1])
            base = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=120\r\n"
                    "LOCATION: http://127.0.0.1:%d/rootDesc.xml\r\nSERVER: FakeOS/1.0 UPnP/1.0 FakeGateway/1.0\r\n"
                    % http_port)
            for nt, nts in ((SERVICE_TYPE, "ssdp:alive"), (SERVICE_TYPE, "ssdp:alive"),
                            (SERVICE_TYPE, "ssdp:byebye"), ("upnp:rootdevice", "ssdp:alive")):
                text = base + "NT: %s\r\nNTS: %s\r\nUSN: %s::%s\r\n\r\n" % (nt, nts, UUID, nt)
                sock.sendto(text.encode(), ("127.0.0.1", port))
            say("NOTIFIED %d" % port)
        if line.strip() == "list":
            with LOCK:
                for m in sorted(MAPPINGS.values(), key=lambda m: m["order"]):
                    sys.stdout.write("MAPPING %d %s %s %d %s\n" % (m["ext"], m["proto"], m["client"],
                                                                 m["int"], m["descr"]))
                sys.stdout.write("ASKED %d %d\n" % (ASKED[0], ASKED[1]))
                sys.stdout.write("DONE\n")
                sys.stdout.flush()
    server.shutdown()


if __name__ == "__main__":
    main()
