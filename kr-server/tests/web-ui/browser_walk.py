#!/usr/bin/env python3
# Drives headless Chromium (through chromedriver and Selenium) over the web UI of a running
# kr-server, as an administrator would, and keeps a screenshot of every page it reaches:
#   login        Digest login (the server offers no other scheme) and the user list
#   restart      a password changed in the form, the restart page, the server back
#   forged       a form on another site (a page served here on another loopback port) that
#                posts a deletion to the server with the browser's cached login: refused
#   add-user, edit-user, delete-user
#                a local account added through the form (home folder given), edited, deleted,
#                each followed by the restart page and the server back
#   settings     a server setting switched (the forwarder) and seen on the page after the restart
#   log          the first log of the list shown
#   <name>.png   the screenshots, in the folder given
# Prints one line per step, "<step> <what it saw>", and a closing "done". 127.0.0.1 only.
#
#   browser_walk.py <web ui port> <admin user> <admin password> <screenshot folder>
#                   <password of the account "plain-user"> <home folder for a new account>
#                   <the server's log folder>
import http.server
import os
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PORT, BASE, SHOTS, LOGS = 0, "", "", ""


def aim(port, shots, logs):
    # The other walk imports these helpers and aims them at its own server.
    global PORT, BASE, SHOTS, LOGS
    PORT, BASE, SHOTS, LOGS = port, f"http://127.0.0.1:{port}", shots, logs


def say(step, text):
    print(step, text, flush=True)


def shot(driver, name):
    driver.save_screenshot(os.path.join(SHOTS, name + ".png"))


def restart_state():
    try:
        with urllib.request.urlopen(BASE + "/nas_restart_test", timeout=2) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return 0


def server_starts():
    # The start lines in the server's logs (written line by line, so a start is there as soon
    # as it is made). A restart can be over before a look at the server sees it down: the start
    # count is what tells that it happened.
    count = 0
    for folder, _, names in os.walk(LOGS):
        for name in names:
            if name.lower().endswith(".log"):
                try:
                    with open(os.path.join(folder, name), "rb") as log:
                        count += log.read().count(b"=== Server Has Started ===")
                except OSError:
                    pass
    return count


def wait_for_server_back(starts_before, seconds=60):
    # A start after the one counted before the change, then "Restarted" (403) from the server.
    deadline = time.time() + seconds
    while time.time() < deadline:
        if server_starts() > starts_before and restart_state() == 403:
            return True
        time.sleep(0.1)
    return False


class ForgeryPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (f'<!DOCTYPE html><html><body><form id="f" method="post" action="{BASE}/delete_user">'
                '<input type="hidden" name="delete" value="Delete">'
                '<input type="hidden" name="userid" value="plain-user"></form>'
                '<script>document.getElementById("f").submit();</script></body></html>').encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def title_after_submit(driver, before, seconds=15):
    # A click submits; the next page may take a moment to replace the form.
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if driver.title != before:
                return driver.title
        except Exception:
            pass
        time.sleep(0.05)
    return driver.title


def start_browser():
    # Returns the driver and its profile folder, which the caller removes.
    profile = tempfile.mkdtemp(prefix="kr-webui-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--disable-default-apps", "--window-size=1200,900",
                f"--user-data-dir={profile}"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    return driver, profile


def main():
    aim(int(sys.argv[1]), sys.argv[4], sys.argv[7])
    USER, PASSWORD = sys.argv[2], sys.argv[3]
    os.makedirs(SHOTS, exist_ok=True)
    driver, profile = start_browser()
    forger = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForgeryPage)
    threading.Thread(target=forger.serve_forever, daemon=True).start()
    try:
        started = time.time()
        driver.get(f"http://{USER}:{PASSWORD}@127.0.0.1:{PORT}/access")
        listed = [cell.text.strip() for cell in driver.find_elements(By.CSS_SELECTOR, "tbody tr td:first-child")]
        say("login", f"title={driver.title!r} users={','.join(sorted(listed))} "
                     f"version={'10.8.3.3' in driver.page_source} seconds={time.time() - started:.1f}")
        shot(driver, "01-user-list")

        started = time.time()
        driver.get(BASE + "/change_password?uid=plain-user")
        shot(driver, "02-change-password")
        driver.find_element(By.NAME, "oldpassword").send_keys(sys.argv[5])
        driver.find_element(By.NAME, "newpassword").send_keys("Browser-Set-7")
        driver.find_element(By.NAME, "newpassword2").send_keys("Browser-Set-7")
        before = driver.title
        starts = server_starts()
        driver.find_element(By.NAME, "change").click()
        title_after_submit(driver, before)
        refresh = driver.find_elements(By.CSS_SELECTOR, "meta[http-equiv=refresh]")
        say("restart-page", f"title={driver.title!r} refresh="
                            f"{refresh[0].get_attribute('content') if refresh else ''}")
        shot(driver, "03-restart")
        back = wait_for_server_back(starts)
        driver.get(BASE + "/access")
        say("restart", f"back={back} title={driver.title!r} seconds={time.time() - started:.1f}")
        shot(driver, "04-back-after-restart")

        started = time.time()
        driver.get(f"http://127.0.0.1:{forger.server_address[1]}/")
        deadline = time.time() + 20
        while time.time() < deadline and driver.current_url.startswith(f"http://127.0.0.1:{forger.server_address[1]}"):
            time.sleep(0.1)
        time.sleep(0.5)
        refused = "Cross-site form posts are not accepted" in driver.page_source
        say("forged", f"refused={refused} seconds={time.time() - started:.1f}")
        shot(driver, "05-forged-post")
        driver.get(BASE + "/access")
        listed = [cell.text.strip() for cell in driver.find_elements(By.CSS_SELECTOR, "tbody tr td:first-child")]
        say("after-forged", f"users={','.join(sorted(listed))}")
        shot(driver, "06-user-list-after-forgery")

        def submit_and_return(step, button, shot_name):
            started = time.time()
            before = driver.title
            starts = server_starts()
            driver.find_element(By.NAME, button).click()
            title = title_after_submit(driver, before)
            shot(driver, shot_name)
            back = wait_for_server_back(starts)
            driver.get(BASE + "/access")
            listed = [cell.text.strip() for cell in driver.find_elements(By.CSS_SELECTOR, "tbody tr td:first-child")]
            say(step, f"page={title!r} back={back} users={','.join(sorted(listed))} seconds={time.time() - started:.1f}")

        driver.get(BASE + "/add_user")
        driver.find_element(By.ID, "local_user_radio").click()
        driver.find_element(By.NAME, "newuserid").send_keys("walk-user")
        driver.find_element(By.NAME, "newpassword").send_keys("Walk-Pw-1")
        driver.find_element(By.NAME, "newpassword2").send_keys("Walk-Pw-1")
        driver.find_element(By.NAME, "newemail").send_keys("walk@example.com")
        driver.find_element(By.NAME, "newuserhome").send_keys(sys.argv[6])
        driver.find_element(By.NAME, "newusersysid").clear()
        shot(driver, "07-add-user")
        submit_and_return("add-user", "save", "08-add-user-restart")

        driver.get(BASE + "/edit_user?uid=walk-user")
        driver.find_element(By.NAME, "newreadonly").click()
        shot(driver, "09-edit-user")
        submit_and_return("edit-user", "save", "10-edit-user-restart")

        driver.get(BASE + "/delete_user?uid=walk-user")
        shot(driver, "11-delete-user")
        submit_and_return("delete-user", "delete", "12-delete-user-restart")

        started = time.time()
        driver.get(BASE + "/settings")
        driver.find_element(By.NAME, "forwarderserver").click()
        shot(driver, "13-settings")
        before = driver.title
        starts = server_starts()
        driver.find_element(By.NAME, "save").click()
        title = title_after_submit(driver, before)
        back = wait_for_server_back(starts)
        driver.get(BASE + "/settings")
        on = driver.find_element(By.NAME, "forwarderserver").is_selected()
        say("settings", f"page={title!r} back={back} forwarder={on} seconds={time.time() - started:.1f}")
        shot(driver, "14-settings-after-restart")

        started = time.time()
        driver.get(BASE + "/logs")
        shot(driver, "15-logs")
        links = driver.find_elements(By.LINK_TEXT, "Show")
        if links:
            links[0].click()
        text = driver.find_element(By.TAG_NAME, "body").text
        say("log", f"logs={len(links)} shown={'=== Server Has Started ===' in text} "
                   f"seconds={time.time() - started:.1f}")
        shot(driver, "16-log-shown")
    finally:
        forger.shutdown()
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    say("done", "")


if __name__ == "__main__":
    main()
