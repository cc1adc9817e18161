#!/usr/bin/python3
"""A browser with a virtual security key, for the passkey tests.

Starts a loopback HTTPS server with a throwaway certificate, headless
Chromium whose resolver maps https://<rp id>/ onto that server, and a
DevTools virtual authenticator (CTAP2 over USB, resident keys, user
verification). Then reads one JSON request a line from stdin:

  {"op": "create" | "get", "options": <the server's options document>,
   "host": <optional: the page's host, a subdomain of the rp id>}

feeds the options to navigator.credentials.create/get on the page and
writes one line back: {"ok": true, "response": <the credential as JSON,
binary members base64url>} or {"ok": false, "error": "..."}.

Usage: webauthn_browser.py <rp id>. Prints "ready" once the page is loaded.
Ends on end of input, and kills the browser then.
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from devtools_driver import connect_to_page, find_chromium, start_chromium

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>passkeys</title>
<script>
const unb64 = s => Uint8Array.from(atob(s.replace(/-/g, '+').replace(/_/g, '/')),
                                   c => c.charCodeAt(0));
const b64 = buf => btoa(String.fromCharCode(...new Uint8Array(buf)))
    .replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, '');
async function ceremony(op, options) {
  const p = options.publicKey;
  p.challenge = unb64(p.challenge);
  if (p.timeout !== undefined) p.timeout = Number(p.timeout);
  if (op === 'create') {
    p.user.id = unb64(p.user.id);
    (p.excludeCredentials || []).forEach(c => c.id = unb64(c.id));
    const sel = p.authenticatorSelection;
    if (sel && sel.requireResidentKey !== undefined)
      sel.requireResidentKey = sel.requireResidentKey === 'true';
    const c = await navigator.credentials.create({publicKey: p});
    return JSON.stringify({id: c.id, rawId: b64(c.rawId), type: c.type, response: {
      clientDataJSON: b64(c.response.clientDataJSON),
      attestationObject: b64(c.response.attestationObject)}});
  }
  (p.allowCredentials || []).forEach(c => c.id = unb64(c.id));
  const a = await navigator.credentials.get({publicKey: p});
  return JSON.stringify({id: a.id, rawId: b64(a.rawId), type: a.type, response: {
    clientDataJSON: b64(a.response.clientDataJSON),
    authenticatorData: b64(a.response.authenticatorData),
    signature: b64(a.response.signature),
    userHandle: a.response.userHandle ? b64(a.response.userHandle) : null}});
}
</script></head><body>passkeys</body></html>"""


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def main():
    rp_id = sys.argv[1]
    work = tempfile.mkdtemp(prefix="webauthn-")
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=" + rp_id, "-addext",
                    f"subjectAltName=DNS:{rp_id},DNS:*.{rp_id}"], check=True, capture_output=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    chromium = find_chromium()
    if chromium is None:
        print(json.dumps({"ok": False, "error": "chromium is not installed"}), flush=True)
        return 2
    profile = os.path.join(work, "profile")
    browser = start_chromium(chromium, profile, [
        f"--host-resolver-rules=MAP {rp_id}:443 127.0.0.1:{port},"
        f"MAP *.{rp_id}:443 127.0.0.1:{port}"])
    try:
        tools = connect_to_page(browser, profile)
        tools.call("Page.enable")

        def open_page(host):
            tools.call("Page.navigate", url=f"https://{host}/")
            for _ in range(600):
                ready = tools.call("Runtime.evaluate",
                                   expression="location.host + ' ' + typeof ceremony")
                if ready.get("result", {}).get("value") == host + " function":
                    return
                time.sleep(0.1)
            raise RuntimeError("the page did not load")

        host = rp_id
        open_page(host)
        tools.call("WebAuthn.enable")
        tools.call("WebAuthn.addVirtualAuthenticator", options={
            "protocol": "ctap2", "transport": "usb", "hasResidentKey": True,
            "hasUserVerification": True, "isUserVerified": True,
            "automaticPresenceSimulation": True})
        print("ready", flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            request = json.loads(line)
            if request.get("host", rp_id) != host:
                host = request.get("host", rp_id)
                open_page(host)
            expression = (f"ceremony({json.dumps(request['op'])}, "
                          f"{json.dumps(request['options'])})")
            result = tools.call("Runtime.evaluate", expression=expression, awaitPromise=True)
            if "exceptionDetails" in result:
                details = result["exceptionDetails"]
                error = details.get("exception", {}).get("description") or details.get("text")
                print(json.dumps({"ok": False, "error": error}), flush=True)
            else:
                response = json.loads(result["result"]["value"])
                print(json.dumps({"ok": True, "response": response}), flush=True)
        return 0
    finally:
        browser.kill()
        browser.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
