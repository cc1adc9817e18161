#!/usr/bin/python3
"""Headless Chromium for the tests of the server's HTML pages.

Starts the browser (certificate errors ignored: the pages come from the
test authority) and reads one JSON request a line from stdin:

  {"op": "open", "url": "..."}     loads the page and waits until it is complete
  {"op": "submit"}                 clicks the page's first submit input and waits
                                   for the page it leads to
  {"op": "eval", "expression": "..."}  the value of the expression on the page
                                   (of the promise it gives, when it gives one)
  {"op": "screenshot", "path": "...", "width": w, "height": h}
                                   saves the page, drawn w by h pixels, as PNG

and writes one line back: {"ok": true, "value": ...} or {"ok": false,
"error": "..."}. Prints "ready" once the browser is up. Ends on end of
input, and kills the browser then.
"""

import base64
import json
import os
import shutil
import sys
import tempfile
import time

from devtools_driver import connect_to_page, find_chromium, start_chromium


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
    browser = start_chromium(chromium, profile, [])
    try:
        tools = connect_to_page(browser, profile)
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
                elif op == "screenshot":
                    tools.call("Emulation.setDeviceMetricsOverride", width=request["width"],
                               height=request["height"], deviceScaleFactor=1, mobile=False)
                    shot = tools.call("Page.captureScreenshot", format="png")
                    with open(request["path"], "wb") as picture:
                        picture.write(base64.b64decode(shot["data"]))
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
