#!/usr/bin/python3
"""Signs in on signwall-join's page in a real browser (headless Chromium through Selenium) and
writes what the browser saw as JSON, for the C++ tests to judge.

The browser reaches the service only through a relay of this script on 127.0.0.1, which counts
and keeps the bytes the browser sends, so a test can see how large the upload really was. Every
wait is bounded; the browser and chromedriver are stopped on every way out.

Exit code 0 when the run went through its steps (whatever the page said), 2 on bad usage, 1
when the browser could not be driven (the reason is in the JSON's "failure" and on stderr).
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
import traceback
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PHONE_USER_AGENT = (
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36"
)
PHONE = {"width": 390, "height": 844, "pixelRatio": 2.0, "touch": True}
STEP_SECONDS = 30  # the longest any one step may take


class Relay:
    """A TCP relay from a port of 127.0.0.1 to the service, counting what the browser sends."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.sent = 0
        self.capture = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.5)
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, from_browser):
        source.settimeout(1.0)
        try:
            while not self.stopped.is_set():
                try:
                    data = source.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    break
                if from_browser:
                    with self.lock:
                        self.sent += len(data)
                        if self.capture is not None:
                            self.capture += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def start_capture(self):
        with self.lock:
            self.capture = bytearray()
            return self.sent

    def stop_capture(self):
        with self.lock:
            captured, self.capture = bytes(self.capture or b""), None
            return self.sent, captured

    def stop(self):
        self.stopped.set()
        self.listener.close()


def browser(scripts, phone):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in (
        "--headless=new",
        "--no-sandbox",  # tests run as root in containers
        "--disable-dev-shm-usage",
        "--disable-gpu",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-extensions",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
        "--metrics-recording-only",
        "--lang=zh-CN",
        # Nothing leaves the machine: every host but 127.0.0.1 resolves to nothing, and anything
        # not local would go to a proxy port of 127.0.0.1 where nothing listens.
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--proxy-server=http://127.0.0.1:9",
        "--proxy-bypass-list=127.0.0.1",
    ):
        options.add_argument(argument)
    if not scripts:
        options.add_argument("--blink-settings=scriptEnabled=false")
    if phone:
        options.add_experimental_option(
            "mobileEmulation", {"deviceMetrics": PHONE, "userAgent": PHONE_USER_AGENT})
    else:
        # Scripts off under phone emulation, a click that posts a form never returns: a small
        # desktop window stands in for the phone.
        options.add_argument("--window-size=%d,%d" % (PHONE["width"], PHONE["height"]))
    # The browser's own words (the file picker's button) in Chinese, as on the attendees' phones,
    # where chromium-l10n is installed.
    os.environ["LANGUAGE"] = "zh_CN"
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(STEP_SECONDS)
    driver.set_script_timeout(STEP_SECONDS)
    return driver


def wait_for(driver, condition, seconds=STEP_SECONDS):
    """The first true value of condition(driver), or None after `seconds`."""
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(
            lambda d: condition(d) or False)
    except TimeoutException:
        return None


def text_of(driver, selector):
    found = driver.find_elements(By.CSS_SELECTOR, selector)
    return found[0].text if found else None


def outcome(driver):
    """What the page shows after a sign-in: its success, or its message."""
    return driver.execute_script(
        "const q = (s) => document.querySelector(s);"
        "const card = q('.card img');"
        "return {"
        "  done: q('.done') ? q('.done').textContent : null,"
        "  cardName: q('.card figcaption') ? q('.card figcaption').textContent : null,"
        "  cardImageLoaded: !!(card && card.complete && card.naturalWidth > 0),"
        "  error: q('.error') ? q('.error').textContent : null,"
        "  form: !!q('form#join'),"
        "  typedName: q('#name') ? q('#name').value : null,"
        "  previewShown: !!(q('#preview') && !q('#preview').hidden),"
        "};")


def run(args, result):
    target = urllib.parse.urlsplit(args.url)
    if target.hostname != "127.0.0.1":
        raise SystemExit("only 127.0.0.1 is reached")
    relay = Relay(target.port)
    page_url = urllib.parse.urlunsplit(
        (target.scheme, "127.0.0.1:%d" % relay.port, target.path, target.query, ""))
    driver = None
    try:
        driver = browser(args.scripts == "on", args.phone)
        result["userAgent"] = driver.execute_script("return navigator.userAgent")
        driver.get(page_url)
        if not wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "form#join")):
            raise RuntimeError("no form on " + page_url)
        result["title"] = driver.title
        result["labels"] = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "form label")]
        result["button"] = text_of(driver, "form button")
        result["progressExists"] = bool(driver.find_elements(By.CSS_SELECTOR, "progress#progress"))
        result["viewportWidth"] = driver.execute_script("return window.innerWidth")
        result["touch"] = driver.execute_script("return navigator.maxTouchPoints")

        if args.name:
            driver.find_element(By.ID, "name").send_keys(args.name)
        if args.photo:
            driver.find_element(By.ID, "photo").send_keys(args.photo)
        if args.photo and args.scripts == "on" and args.expect == "done":
            # The page shows the shrunk photo before it is sent.
            result["previewShown"] = bool(wait_for(driver, lambda d: d.execute_script(
                "const p = document.getElementById('preview');"
                "return !p.hidden && p.complete && p.naturalWidth > 0 && "
                "p.getBoundingClientRect().width > 0;"), 20))
        if args.form_shot:
            driver.save_screenshot(args.form_shot)

        before = relay.start_capture()
        clicked = time.time()
        driver.find_element(By.CSS_SELECTOR, "form button").click()
        if args.expect == "nothing":
            # The browser keeps the form to itself (a required field is empty): nothing is sent.
            time.sleep(2)
            result["nameMissing"] = driver.execute_script(
                "return document.getElementById('name').validity.valueMissing")
        else:
            wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".done, .error"))
            if args.expect == "done":
                wait_for(driver, lambda d: outcome(d)["cardImageLoaded"], 10)
        seen = time.time()
        after, captured = relay.stop_capture()
        result["after"] = outcome(driver)
        result["signedInAt"] = seen if result["after"]["done"] else None
        result["secondsToAnswer"] = seen - clicked
        result["bytesSent"] = after - before
        if args.upload_file:
            with open(args.upload_file, "wb") as f:
                f.write(captured)
        if args.done_shot:
            driver.save_screenshot(args.done_shot)

        if args.reload:
            driver.refresh()
            wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".done, form#join"))
            wait_for(driver, lambda d: outcome(d)["cardImageLoaded"] or outcome(d)["form"], 10)
            result["reloaded"] = outcome(driver)
            result["cookies"] = {c["name"]: c["value"] for c in driver.get_cookies()}
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:  # the browser may be gone already; the service is stopped below
                pass
        relay.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--url", required=True, help="the page, http://127.0.0.1:PORT/e/<event>")
    parser.add_argument("--out", required=True, help="where the JSON goes")
    parser.add_argument("--scripts", choices=("on", "off"), default="on")
    parser.add_argument("--phone", action="store_true", help="phone emulation: 390x844, touch")
    parser.add_argument("--name", default="")
    parser.add_argument("--photo", default="")
    parser.add_argument("--expect", choices=("done", "error", "nothing"), default="done")
    parser.add_argument("--reload", action="store_true", help="reload the page afterwards")
    parser.add_argument("--form-shot", default="", help="PNG of the filled-in form")
    parser.add_argument("--done-shot", default="", help="PNG of the page after the sign-in")
    parser.add_argument("--upload-file", default="", help="the bytes sent for the sign-in")
    args = parser.parse_args()

    result = {}
    code = 0
    try:
        run(args, result)
    except Exception as error:  # reported to the test, which fails with it
        result["failure"] = "".join(traceback.format_exception_only(type(error), error)).strip()
        traceback.print_exc()
        code = 1
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)
    return code


if __name__ == "__main__":
    sys.exit(main())
