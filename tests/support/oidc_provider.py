#!/usr/bin/env python3
"""A small OpenID Connect provider for the tests, on loopback HTTPS.

Usage: oidc_provider.py FOLDER

Makes a throwaway authority and a certificate for 127.0.0.1 (the authority
goes to FOLDER/ca.pem for the client to trust), an RSA and an EC signing key
(key ids "rsa1" and "ec1"), listens on a free port of 127.0.0.1 and prints
"PORT <n>" once it listens. Ends when its standard input closes.

Endpoints: the discovery document (also the Entra form under
/organizations/v2.0/), the key set, /authorize (signs the user "user-1" in at
once, as a scripted sign-in), /{tenant}/adminconsent (consents at once for
the test tenant), /token (authorization code with PKCE S256,
refresh token, client credentials), /userinfo, /stats (fetch counts) and
/mint, which signs whatever a test asks for, including forgeries.

Management API pages for the directory reads: POST /script with
{"GET <raw path under /api/>": {"status": n, "body": ..., "reason": "..."}}
(or "POST <any path>") adds answers ("{base}" in a body text becomes the provider's address);
every request under /api/ is recorded with its raw path and its
Authorization and ConsistencyLevel headers, GET /requests hands the list
over and empties it. An unscripted path answers 404 without a body.
"""

import base64
import datetime
import hashlib
import hmac
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import NameOID
import ipaddress

CLIENTS = {
    # A public client (the console): PKCE, no secret.
    "console": None,
    # A confidential client whose secret needs form encoding.
    "service": "s3cret+&=%/x",
}
USER = {"sub": "user-1", "preferred_username": "ada@example.test", "name": "Ada"}
TENANT = "72f988bf-86f1-41af-91ab-2d7cd011db47"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def uint(n, size):
    return b64url(n.to_bytes(size, "big"))


class Keys:
    def __init__(self):
        self.rsa = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.foreign = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.ec = ec.generate_private_key(ec.SECP256R1())
        # The RSA key once more, as the certificate of key id "x5c1".
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Test signing")])
        now = datetime.datetime.utcnow()
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(self.rsa.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(minutes=5))
                .not_valid_after(now + datetime.timedelta(days=1))
                .sign(self.rsa, hashes.SHA256()))
        self.x5c = base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()

    def jwks(self):
        rn = self.rsa.public_key().public_numbers()
        en = self.ec.public_key().public_numbers()
        return {"keys": [
            {"kty": "RSA", "kid": "rsa1", "use": "sig", "alg": "RS256",
             "n": uint(rn.n, 256), "e": uint(rn.e, 3)},
            {"kty": "EC", "kid": "ec1", "use": "sig", "crv": "P-256",
             "x": uint(en.x, 32), "y": uint(en.y, 32)},
            {"kty": "RSA", "kid": "x5c1", "use": "sig", "x5c": [self.x5c]},
        ]}

    def sign(self, header, claims, key):
        header = dict(header)
        alg = {"rsa": "RS256", "foreign": "RS256", "ec": "ES256",
               "none": "none", "hs-public": "HS256"}[key]
        header.setdefault("alg", alg)
        header.setdefault("typ", "JWT")
        if key in ("rsa", "foreign"):
            header.setdefault("kid", "rsa1")
        elif key in ("ec", "hs-public"):
            header.setdefault("kid", "ec1" if key == "ec" else "rsa1")
        header = {k: v for k, v in header.items() if v is not None}
        data = (b64url(json.dumps(header).encode()) + "." +
                b64url(json.dumps(claims).encode())).encode()
        if key == "rsa":
            sig = self.rsa.sign(data, padding.PKCS1v15(), hashes.SHA256())
        elif key == "foreign":
            sig = self.foreign.sign(data, padding.PKCS1v15(), hashes.SHA256())
        elif key == "ec":
            r, s = decode_dss_signature(self.ec.sign(data, ec.ECDSA(hashes.SHA256())))
            sig = r.to_bytes(32, "big") + s.to_bytes(32, "big")
        elif key == "hs-public":
            # The confusion attack: the public key's PEM text as HMAC secret.
            pem = self.rsa.public_key().public_bytes(
                serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
            sig = hmac.new(pem, data, hashlib.sha256).digest()
        else:
            sig = b""
        return data.decode() + "." + b64url(sig)


def make_certificates(folder):
    ca_key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.utcnow()
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Test OIDC Authority")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(minutes=5))
          .not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                         critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(ca_key, hashes.SHA256()))
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, "server.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, "server.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


class Provider:
    def __init__(self):
        self.keys = Keys()
        self.base = ""
        self.codes = {}
        self.refresh = {}
        self.access = {}
        self.stats = {"discovery": 0, "jwks": 0, "token": 0}
        self.lock = threading.Lock()
        self.script = {}
        self.requests = []

    def discovery(self, entra=False):
        issuer = self.base + "/{tenantid}/v2.0" if entra else self.base
        return {
            "issuer": issuer,
            "authorization_endpoint": self.base + "/authorize",
            "token_endpoint": self.base + "/token",
            "jwks_uri": self.base + "/jwks",
            "userinfo_endpoint": self.base + "/userinfo",
            "end_session_endpoint": self.base + "/logout",
            "scopes_supported": ["openid", "profile", "offline_access"],
            "token_endpoint_auth_methods_supported": ["client_secret_basic", "none"],
            "code_challenge_methods_supported": ["S256"],
        }

    def claims(self, client, extra=None):
        now = int(time.time())
        c = {"iss": self.base, "aud": client, "iat": now, "exp": now + 300}
        c.update(USER)
        c.update(extra or {})
        return c

    def tokens(self, client, nonce=None, scope="openid"):
        id_claims = self.claims(client, {"nonce": nonce} if nonce else {})
        access = self.keys.sign({}, self.claims(client, {"scope": scope}), "rsa")
        refresh = secrets.token_urlsafe(24)
        with self.lock:
            self.refresh[refresh] = client
            self.access[access] = client
        return {"token_type": "Bearer", "expires_in": 300, "access_token": access,
                "id_token": self.keys.sign({}, id_claims, "rsa"), "refresh_token": refresh}


PROVIDER = Provider()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", ctype="application/json", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if body:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        p = PROVIDER
        if url.path.startswith("/api/"):
            self.api("GET")
            return
        if url.path == "/requests":
            with p.lock:
                done, p.requests = p.requests, []
            self.send(200, done)
            return
        if url.path == "/.well-known/openid-configuration":
            p.stats["discovery"] += 1
            self.send(200, p.discovery())
        elif url.path == "/organizations/v2.0/.well-known/openid-configuration":
            p.stats["discovery"] += 1
            self.send(200, p.discovery(entra=True))
        elif url.path.endswith("/v2.0/.well-known/openid-configuration"):
            # A tenant's own document (Entra form).
            p.stats["discovery"] += 1
            self.send(200, p.discovery(entra=True))
        elif url.path == "/elsewhere/.well-known/openid-configuration":
            # Claims the provider's issuer from another address.
            self.send(200, p.discovery())
        elif url.path == "/missing/.well-known/openid-configuration":
            self.send(404)
        elif url.path == "/jwks":
            p.stats["jwks"] += 1
            self.send(200, p.keys.jwks())
        elif url.path == "/stats":
            self.send(200, p.stats)
        elif url.path == "/authorize":
            redirect = q.get("redirect_uri", "")
            ok = (q.get("client_id") in CLIENTS and q.get("response_type") == "code" and
                  redirect.startswith("http://127.0.0.1:") and
                  q.get("code_challenge_method") == "S256" and q.get("code_challenge"))
            if not ok:
                self.send(400, {"error": "invalid_request"})
                return
            sep = "&" if "?" in redirect else "?"
            if q.get("login_hint") == "refuse":
                answer = {"error": "access_denied", "error_description": "User cancelled",
                          "state": q.get("state", "")}
            else:
                code = secrets.token_urlsafe(24)
                with p.lock:
                    p.codes[code] = {"client": q["client_id"], "redirect": redirect,
                                     "challenge": q["code_challenge"], "nonce": q.get("nonce")}
                answer = {"code": code, "state": q.get("state", "")}
            self.send(302, headers=[("Location", redirect + sep + urllib.parse.urlencode(answer))])
        elif url.path.endswith("/adminconsent"):
            # An administrator's consent, given at once, for the test tenant.
            redirect = q.get("redirect_uri", "")
            if not redirect.startswith("http://127.0.0.1:"):
                self.send(400, {"error": "invalid_request"})
                return
            answer = {"admin_consent": "True", "tenant": TENANT, "state": q.get("state", "")}
            sep = "&" if "?" in redirect else "?"
            self.send(302, headers=[("Location", redirect + sep + urllib.parse.urlencode(answer))])
        elif url.path == "/userinfo":
            auth = self.headers.get("Authorization", "")
            token = auth[7:] if auth.startswith("Bearer ") else ""
            if token in p.access:
                self.send(200, USER)
            else:
                self.send(401, {"error": "invalid_token"})
        else:
            self.send(404)

    def api(self, method, raw=b""):
        p = PROVIDER
        with p.lock:
            p.requests.append({"path": self.path, "method": method, "body": raw.decode(),
                               "authorization": self.headers.get("Authorization"),
                               "consistency": self.headers.get("ConsistencyLevel")})
            answer = p.script.get(method + " " + self.path)
        if answer is None:
            self.send(404)
            return
        body = answer.get("body", b"")
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.replace("{base}", p.base)
        status = answer.get("status", 200)
        if "reason" in answer:
            self.send_response(status, answer["reason"])
            data = body.encode() if isinstance(body, str) else body
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        else:
            self.send(status, body)

    def client(self, form):
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            pair = base64.b64decode(auth[6:]).decode()
            cid, _, secret = pair.partition(":")
            cid, secret = urllib.parse.unquote_plus(cid), urllib.parse.unquote_plus(secret)
            return cid if cid in CLIENTS and CLIENTS[cid] == secret else None
        cid = form.get("client_id")
        if cid in CLIENTS and CLIENTS[cid] is None and "client_secret" not in form:
            return cid
        return None

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        p = PROVIDER
        with p.lock:
            scripted = ("POST " + self.path) in p.script
        if scripted:
            self.api("POST", raw)
            return
        if url.path == "/script":
            with p.lock:
                p.script.update(json.loads(raw))
            self.send(200, {})
            return
        if url.path == "/mint":
            req = json.loads(raw)
            claims = p.claims(req.get("aud", "console"), req.get("claims"))
            claims = {k: v for k, v in claims.items() if v is not None}
            self.send(200, p.keys.sign(req.get("header", {}), claims, req.get("key", "rsa")),
                      "text/plain")
            return
        if url.path != "/token":
            self.send(404)
            return
        p.stats["token"] += 1
        form = dict(urllib.parse.parse_qsl(raw.decode(), keep_blank_values=True))
        client = self.client(form)
        if client is None:
            self.send(401, {"error": "invalid_client", "error_description": "Unknown client."})
            return
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with p.lock:
                entry = p.codes.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            if (entry is None or entry["client"] != client or
                    entry["redirect"] != form.get("redirect_uri") or
                    b64url(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]):
                self.send(400, {"error": "invalid_grant",
                                "error_description": "The code is not valid."})
                return
            self.send(200, p.tokens(client, entry["nonce"]))
        elif grant == "refresh_token":
            with p.lock:
                owner = p.refresh.pop(form.get("refresh_token", ""), None)
            if owner != client:
                self.send(400, {"error": "invalid_grant",
                                "error_description": "The refresh token is not valid."})
                return
            self.send(200, p.tokens(client))
        elif grant == "client_credentials" and CLIENTS.get(client):
            aud = form.get("audience") or client
            token = p.keys.sign({}, p.claims(aud, {"sub": client}), "ec")
            self.send(200, {"token_type": "Bearer", "expires_in": 300, "access_token": token})
        else:
            self.send(400, {"error": "unsupported_grant_type"})


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    PROVIDER.base = "https://127.0.0.1:%d" % port

    def watch_input():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_input, daemon=True).start()
    print("PORT %d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
