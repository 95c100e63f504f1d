#!/usr/bin/env python3
"""Headless chromium for the tests, driven through chromium-driver and python3-selenium.

As a module (the web UI tests use it too):

    import browser
    with browser.Session() as b:          # a fresh profile folder, removed at the end
        b.driver.get("http://127.0.0.1:%d/" % port)
        b.click("allow")                   # waits for the element of that id
        b.screenshot("/tmp/page.png")

As a program, the $BROWSER of a test: it opens the URL (the last argument), clicks the elements
of the --click ids in order, waits until the page's title holds --title-has (when given), and writes
what it ended on to --record as JSON: {"url", "title", "text", "error"}.

    browser.py [--click ID]... [--title-has TEXT] [--record FILE] [--screenshot FILE] URL

Chromium is found through $KR_CHROMIUM, else on PATH (chromium, chromium-browser,
google-chrome); the driver through $KR_CHROMEDRIVER, else chromedriver on PATH. The browser
runs headless with a profile of its own, talks to nothing but the pages it is sent to (no
background networking, no component or sync traffic, no QUIC, no proxy), and gets --no-sandbox
only when it runs as root, where chromium refuses to start otherwise.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-proxy-server",
    "--disable-dev-shm-usage",
]


def find_program(setting, names):
    value = os.environ.get(setting, "")
    if value:
        return value
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("cannot find %s (set %s)" % (names[0], setting))


class Session:
    """One headless chromium with a fresh profile; a context manager that ends it."""

    def __init__(self, wait_seconds=20, window="1200,900"):
        self.profile = tempfile.mkdtemp(prefix="kr-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("KR_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
        for flag in FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + self.profile)
        options.add_argument("--window-size=" + window)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(executable_path=find_program("KR_CHROMEDRIVER", ["chromedriver"]))
        try:
            self.driver = webdriver.Chrome(service=service, options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        self.driver.set_page_load_timeout(wait_seconds)
        self.wait_seconds = wait_seconds

    def click(self, element_id):
        element = WebDriverWait(self.driver, self.wait_seconds).until(
            expected_conditions.element_to_be_clickable((By.ID, element_id)))
        element.click()

    def wait_for_title(self, part):
        WebDriverWait(self.driver, self.wait_seconds).until(expected_conditions.title_contains(part))

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--click", action="append", default=[])
    parser.add_argument("--title-has", default="")
    parser.add_argument("--record", default="")
    parser.add_argument("--screenshot", default="")
    parser.add_argument("url")
    args = parser.parse_args()
    result = {"url": "", "title": "", "text": "", "error": ""}
    try:
        with Session() as session:
            try:
                session.driver.get(args.url)
                for element_id in args.click:
                    session.click(element_id)
                if args.title_has:
                    session.wait_for_title(args.title_has)
            except Exception as error:  # what the page ended on is still worth telling
                result["error"] = "%s: %s" % (type(error).__name__, error)
            result["url"] = session.driver.current_url
            result["title"] = session.driver.title
            result["text"] = session.text()
            if args.screenshot:
                session.screenshot(args.screenshot)
    except Exception as error:
        result["error"] = "%s: %s" % (type(error).__name__, error)
    if args.record:
        with open(args.record + ".part", "w") as out:
            json.dump(result, out)
        os.rename(args.record + ".part", args.record)
    else:
        json.dump(result, sys.stdout)
    return 0 if not result["error"] else 1


if __name__ == "__main__":
    sys.exit(main())
