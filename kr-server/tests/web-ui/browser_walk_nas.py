#!/usr/bin/env python3
# The second browser walk: a kr-server in NAS setup mode, the mediator stand-in knowing the
# owner's online account and a second one, both asking for a one-time password. Headless
# Chromium goes through it as the NAS owner would and keeps a screenshot of every page:
#   nas-setup    the wizard without login: a wrong password (the user id kept for the next
#                try), the owner's password, a wrong code (the code form again), the right code, the welcome page, the server back out of setup mode
#   nas-login    the new administrator logs in with Digest and sees the user list
#   online-add   an online account added through the form; the one-time password page
#                ("/do_otp") takes a wrong code (the hint), then the right one, the restart page,
#                the server back with the account listed
#   sessions     a krtp session of a local account held open on the file port while the browser
#                reads the direct-session table ("/connect_status")
# Prints one line per step, "<step> <what it saw> seconds=<time of the flow>", and "done".
# 127.0.0.1 only.
#
#   browser_walk_nas.py <web ui port> <file port> <screenshot folder> <owner> <owner password>
#                       <owner code> <online id> <online password> <online code>
#                       <home folder for the online account> <krtp user> <krtp password>
#                       <path the krtp session asks for> <the server's log folder>
import base64
import http.client
import os
import shutil
import sys
import time

from selenium.webdriver.common.by import By

sys.dont_write_bytecode = True  # the import below leaves no cache in the source tree
import browser_walk as walk  # noqa: E402

(WEB_PORT, FILE_PORT, SHOTS, OWNER, OWNER_PW, OWNER_CODE, ONLINE, ONLINE_PW, ONLINE_CODE, ONLINE_HOME,
 KRTP_USER, KRTP_PW, KRTP_PATH, LOGS) = (int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:15])


def body(driver):
    return driver.find_element(By.TAG_NAME, "body").text



def text_of(driver, css):
    # The element's text; when the page has none, what the page said instead, so that a failed
    # step shows its cause in the test's message.
    found = driver.find_elements(By.CSS_SELECTOR, css)
    return found[0].text if found else "missing " + css + ": " + body(driver).replace("\n", " / ")


def users(driver):
    return ",".join(sorted(cell.text.strip() for cell in
                           driver.find_elements(By.CSS_SELECTOR, "tbody tr td:first-child")))


def submit(driver, element):
    before = driver.title
    element.click()
    return walk.title_after_submit(driver, before)


def nas_setup(driver):
    started = time.time()
    driver.get(walk.BASE + "/")
    first = f"title={driver.title!r} synology={'Synology' in body(driver)}"
    walk.shot(driver, "01-nas-setup")
    driver.find_element(By.NAME, "connectuserid").send_keys(OWNER)
    driver.find_element(By.ID, "connectpassword").send_keys("not-" + OWNER_PW)
    refused = repr(submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type=submit]")))
    refused += " " + repr(text_of(driver, "h1"))
    walk.shot(driver, "02-nas-setup-wrong-password")
    driver.find_element(By.LINK_TEXT, "Back").click()
    # The form comes back with the user id kept: only the password is typed again.
    kept = driver.find_element(By.NAME, "connectuserid").get_attribute("value")
    driver.find_element(By.ID, "connectpassword").send_keys(OWNER_PW)
    submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type=submit]"))
    prompt = text_of(driver, "label[for=otp]")
    walk.shot(driver, "03-nas-code")
    driver.find_element(By.ID, "otp").send_keys("123456")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    # A wrong code brings the same form back: wait until it is there again, empty.
    deadline = time.time() + 15
    while time.time() < deadline:
        try:
            if driver.find_element(By.ID, "otp").get_attribute("value") == "":
                break
        except Exception:
            pass
        time.sleep(0.05)
    again = f"{driver.title!r} prompt={text_of(driver, 'label[for=otp]')!r}"
    walk.shot(driver, "04-nas-wrong-code")
    driver.find_element(By.ID, "otp").send_keys(OWNER_CODE)
    starts = walk.server_starts()
    title = submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type=submit]"))
    welcome = text_of(driver, "h1")
    admin = text_of(driver, "strong")
    walk.shot(driver, "05-nas-welcome")
    back = walk.wait_for_server_back(starts)
    walk.say("nas-setup", f"{first} refused={refused} kept={kept!r} prompt={prompt!r} wrong-code={again} page={title!r} "
                          f"h1={welcome!r} admin={admin!r} back={back} seconds={time.time() - started:.1f}")

    started = time.time()
    driver.get(f"http://{OWNER}:{OWNER_PW}@127.0.0.1:{WEB_PORT}/access")
    walk.say("nas-login", f"title={driver.title!r} users={users(driver)} seconds={time.time() - started:.1f}")
    walk.shot(driver, "06-nas-admin-user-list")


def online_add(driver):
    started = time.time()
    driver.get(walk.BASE + "/add_user")
    driver.find_element(By.ID, "connect_user_radio").click()
    second_shown = driver.find_element(By.NAME, "newpassword2").is_displayed()
    driver.find_element(By.NAME, "newuserid").send_keys(ONLINE)
    driver.find_element(By.NAME, "newpassword").send_keys(ONLINE_PW)
    driver.find_element(By.NAME, "newuserhome").send_keys(ONLINE_HOME)
    driver.find_element(By.NAME, "newusersysid").clear()
    walk.shot(driver, "07-add-online-user")
    title = submit(driver, driver.find_element(By.NAME, "save"))
    path = driver.current_url.split(str(WEB_PORT), 1)[1]
    prompt = text_of(driver, "label[for=otp]")
    walk.shot(driver, "08-do-otp")
    if prompt.startswith("missing "):
        walk.say("online-add", f"page={title!r} prompt={prompt!r}")
        return
    driver.find_element(By.ID, "otp").send_keys("111111")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    deadline = time.time() + 15
    hint = ""
    while time.time() < deadline and not hint:
        try:
            hint = driver.find_element(By.CSS_SELECTOR, "p.error").text
        except Exception:
            pass
        time.sleep(0.05)
    walk.shot(driver, "09-do-otp-wrong-code")
    driver.find_element(By.ID, "otp").send_keys(ONLINE_CODE)
    starts = walk.server_starts()
    page = submit(driver, driver.find_element(By.CSS_SELECTOR, "input[type=submit]"))
    walk.shot(driver, "10-do-otp-restart")
    back = walk.wait_for_server_back(starts)
    driver.get(walk.BASE + "/access")
    walk.shot(driver, "11-online-user-listed")
    walk.say("online-add", f"second-password-shown={second_shown} page={title!r} path={path.split('?')[0]} "
                           f"prompt={prompt!r} hint={hint!r} then={page!r} back={back} users={users(driver)} "
                           f"seconds={time.time() - started:.1f}")


def krtp(conn, verb, uri, seq):
    headers = {"x-ner-session": "walk-s1", "x-ner-seqno": str(seq), "uri": uri, "user": KRTP_USER,
               "fr-computer": "walk<pc>",
               "Authorization": "Basic " + base64.b64encode(f"{KRTP_USER}:{KRTP_PW}".encode()).decode()}
    conn.request("POST", "/" + verb, headers=headers)
    answer = conn.getresponse()
    answer.read()
    return answer.status


def sessions(driver):
    started = time.time()
    # One connection, kept open while the page is read: the session is live.
    conn = http.client.HTTPConnection("127.0.0.1", FILE_PORT, timeout=30)
    try:
        statuses = [krtp(conn, "Connect", "qhome://S0", 1), krtp(conn, "GetInfo", KRTP_PATH, 2)]
        driver.get(walk.BASE + "/connect_status")
        rows = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                for row in driver.find_elements(By.CSS_SELECTOR, "tbody tr")]
        walk.shot(driver, "12-connect-status")
    finally:
        conn.close()
    walk.say("sessions", f"krtp={statuses} title={driver.title!r} rows={rows!r} seconds={time.time() - started:.1f}")


def main():
    walk.aim(WEB_PORT, SHOTS, LOGS)
    os.makedirs(SHOTS, exist_ok=True)
    driver, profile = walk.start_browser()
    try:
        nas_setup(driver)
        online_add(driver)
        sessions(driver)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    walk.say("done", "")


if __name__ == "__main__":
    main()
