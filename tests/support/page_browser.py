#!/usr/bin/python3
"""Headless Chromium for the tests of the server's HTML pages.

Starts the browser (certificate errors ignored: the pages come from the
test authority) and reads one JSON request a line from stdin:

  {"op": "open", "url": "..."}     loads the page and waits until it is complete
  {"op": "submit"}                 clicks the page's first submit input and waits
                                   for the page it leads to
  {"op": "eval", "expression": "..."}  the value of the expression on the page
                                   (of the promise it gives, when it gives one)

and writes one line back: {"ok": true, "value": ...} or {"ok": false,
"error": "..."}. Prints "ready" once the browser is up. Ends on end of
input, and kills the browser then.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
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


def wait_for_new_page(tools):
    """Waits until the page that replaced the marked one is complete."""
    for _ in range(600):
        try:
            if tools.value("window.__pageBrowserOld === undefined && "
                           "document.readyState === 'complete'"):
                return
        except RuntimeError:
            pass  # the context changed while the expression ran
        time.sleep(0.05)
    raise RuntimeError("the page did not load")


def main():
    chromium = find_chromium()
    if chromium is None:
        print(json.dumps({"ok": False, "error": "chromium is not installed"}), flush=True)
        return 2
    work = tempfile.mkdtemp(prefix="page-browser-")
    profile = os.path.join(work, "profile")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-dev-shm-usage", "--remote-debugging-port=0", "--user-data-dir=" + profile,
         "--ignore-certificate-errors", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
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
        tools = DevTools(page["webSocketDebuggerUrl"])
        tools.call("Page.enable")
        tools.call("Runtime.enable")
        print("ready", flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            request = json.loads(line)
            try:
                op = request["op"]
                value = None
                if op == "open":
                    tools.value("window.__pageBrowserOld = 1")
                    tools.call("Page.navigate", url=request["url"])
                    wait_for_new_page(tools)
                elif op == "submit":
                    tools.value("window.__pageBrowserOld = 1")
                    tools.value("document.querySelector('input[type=submit]').click()")
                    wait_for_new_page(tools)
                elif op == "eval":
                    value = tools.value(request["expression"])
                else:
                    raise RuntimeError("unknown op " + op)
                print(json.dumps({"ok": True, "value": value}), flush=True)
            except Exception as error:  # reported to the test, which fails
                print(json.dumps({"ok": False, "error": str(error)}), flush=True)
        return 0
    finally:
        browser.kill()
        browser.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
