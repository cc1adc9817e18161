"""Headless Chromium driven over its DevTools protocol: what the browser
helpers of the tests (page_browser.py, webauthn_browser.py) share."""

import json
import os
import shutil
import subprocess
import time
import urllib.request

import websocket


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class DevTools:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=60, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def value(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description")
                               or details.get("text"))
        return result.get("result", {}).get("value")


def start_chromium(chromium, profile, extra_args):
    """Headless Chromium on about:blank with a DevTools port of its choosing;
    its profile in the folder `profile`. Certificate errors are ignored: the
    tests' pages come from throwaway authorities."""
    return subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-dev-shm-usage", "--remote-debugging-port=0", "--user-data-dir=" + profile,
         "--ignore-certificate-errors", *extra_args, "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def connect_to_page(browser, profile):
    """DevTools on the browser's first page, once the browser has written its
    DevTools port."""
    active = os.path.join(profile, "DevToolsActivePort")
    for _ in range(600):
        if os.path.exists(active) and os.path.getsize(active) > 0:
            break
        if browser.poll() is not None:
            raise RuntimeError("chromium ended early")
        time.sleep(0.1)
    debug_port = int(open(active).read().split()[0])
    targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{debug_port}/json/list"))
    page = next(t for t in targets if t["type"] == "page")
    return DevTools(page["webSocketDebuggerUrl"])
