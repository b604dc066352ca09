#!/usr/bin/python3
"""The support pages in a real browser: headless Chromium driven by Selenium against the
real mtrkorvane-server, with reports posted by the desktop program's own code
(report_tool). Run by ctest (label "dashboard") with MTRK_SERVER and MTRK_REPORT_TOOL set.
"""
import csv
import http.client
import io
import json
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_support as ds  # noqa: E402

from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

# Texts a hostile player puts into his report (target, a hop's host name, source name).
HOSTILE = {
    "script": '<script>window.pwned=1;alert("x1")</script>',
    "onerror": '<img src=x onerror="window.pwned=2;alert(2)">',
    "jsurl": '<a id="evil" href="javascript:alert(3)">жми</a>',
    "style": '<style>body{display:none}</style><div style="position:fixed;top:0;left:0;'
             'width:100%;height:100%;background:red">',
    "spans": '<span style="color:#ff0000;">открыт <b>вложен</span></b></span>'
             '<span style="color:red" onclick="alert(5)">чужой</span>',
    "refs": '&#60;script&#62;alert(6)&#60;/script&#62;<svg onload=alert(7)>',
}


class DashboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ds.DashboardServer(os.environ["MTRK_SERVER"], os.environ["MTRK_REPORT_TOOL"])
        try:
            cls.server.start()
            cls.server.post("--marker", "MARK-GAME", "--target", "game.test",
                            "--source-network", "5.6.0.0/16", "--public-ip", "5.6.7.8")
            cls.server.post("--marker", "MARK-GAME2", "--target", "game.test",
                            "--source-network", "5.6.0.0/16", "--public-ip", "5.6.9.9")
            cls.server.post("--marker", "MARK-OTHER", "--target", "other.test",
                            "--source-network", "9.9.0.0/16", "--public-ip", "9.9.1.1",
                            "--hops", "6", "--problem-hop", "3", "--loss-stops")
            for name, text in HOSTILE.items():
                cls.server.post("--marker", "MARK-" + name, "--target", "evil.test",
                                "--public-ip", "7.7.7.7", "--source-network", "7.7.0.0/16",
                                "--inject", text)
            cls.driver = ds.chromium()
        except Exception:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        ds.quit_chromium(cls.driver)
        cls.server.stop()

    def setUp(self):
        self.driver.delete_all_cookies()

    # --- helpers ---------------------------------------------------------------------

    def login(self):
        ds.log_in(self.driver, self.server)
        self.assertEqual(self.driver.current_url, self.server.url("/"))
        return self.driver.get_cookie("mtrk_session")["value"]

    def open(self, path):
        self.driver.get(self.server.url(path))
        self.assert_no_dialog()
        return self.driver.find_element(By.TAG_NAME, "body").text

    def assert_no_dialog(self):
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail("a dialog opened: %r" % text)
        except NoAlertPresentException:
            pass

    def request(self, method, path, cookie=None, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.support_port, timeout=30)
        headers = {}
        if cookie:
            headers["Cookie"] = "mtrk_session=" + cookie
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply, data

    def incident_id(self, target):
        return next(i["id"] for i in self.api("/api/incidents")["incidents"] if i["target"] == target)

    def api(self, path):
        self.login() if not self.driver.get_cookie("mtrk_session") else None
        reply, data = self.request("GET", path, self.driver.get_cookie("mtrk_session")["value"])
        self.assertEqual(reply.status, 200, data)
        self.assertTrue(reply.getheader("Content-Type").startswith("application/json"))
        return json.loads(data)

    def csv_rows(self, path):
        reply, data = self.request("GET", path, self.driver.get_cookie("mtrk_session")["value"])
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.getheader("Content-Type").startswith("text/csv"))
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        return list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))

    # --- accounts --------------------------------------------------------------------

    def test_login_and_logout_ends_the_session_on_the_server(self):
        token = self.login()
        cookie = self.driver.get_cookie("mtrk_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertFalse(cookie["secure"])  # plain HTTP here, no TLS proxy in front
        self.assertIn(ds.USER, self.open("/"))
        self.assertEqual(self.request("GET", "/api/incidents", token)[0].status, 200)

        ds.submit_and_wait(self.driver, self.driver.find_element(By.CSS_SELECTOR, "form.logout button"))
        self.assertEqual(self.driver.current_url, self.server.url("/login"))
        self.assertIsNone(self.driver.get_cookie("mtrk_session"))
        # The old cookie, replayed, is refused: the session is gone on the server.
        self.assertEqual(self.request("GET", "/api/incidents", token)[0].status, 401)
        reply, body = self.request("GET", "/", token)
        self.assertEqual(reply.status, 401)
        self.assertIn("Вход для поддержки", body.decode())

    def test_wrong_password_is_refused(self):
        ds.log_in(self.driver, self.server, password="не тот")
        self.assertIn("Неверное имя или пароль", self.driver.find_element(By.TAG_NAME, "body").text)
        self.assertIsNone(self.driver.get_cookie("mtrk_session"))

    def test_anonymous_requests_get_the_login_page_or_401(self):
        incident = self.incident_id("game.test")
        self.driver.delete_all_cookies()
        pages = ["/", "/?target=game.test", "/incidents/%d" % incident,
                 "/incidents/%d/reports.csv" % incident, "/reports/1", "/search?q=5.6.7.8",
                 "/search.csv?q=5.6.7.8", "/outbox", "/outbox?state=sent", "/outbox.csv",
                 "/incidents.csv", "/no-such-page"]
        apis = ["/api/incidents", "/api/incidents/%d" % incident, "/api/reports?q=5.6.7.8",
                "/api/reports/1", "/api/outbox", "/api/me"]
        for path in pages:
            reply, body = self.request("GET", path)
            self.assertEqual(reply.status, 401, path)
            text = body.decode()
            self.assertIn("Вход для поддержки", text, path)
            self.assertNotIn("game.test", text, path)
            self.assertNotIn("5.6.7.8", text, path)
            self.assertIn("default-src 'none'", reply.getheader("Content-Security-Policy"))
            # In the browser as well.
            self.assertIn("Вход для поддержки", self.open(path), path)
        for path in apis:
            reply, body = self.request("GET", path)
            self.assertEqual(reply.status, 401, path)
            self.assertNotIn(b"game.test", body, path)
        reply, _ = self.request("POST", "/logout", body="csrf=x")
        self.assertEqual(reply.status, 401)

    def test_wrong_csrf_token_is_refused(self):
        token = self.login()
        for body in ["csrf=" + "0" * 64, "", "csrf="]:
            reply, _ = self.request("POST", "/logout", token, body=body)
            self.assertEqual(reply.status, 403, body)
        self.assertEqual(self.request("GET", "/api/incidents", token)[0].status, 200)
        # A login form posted without its own cookie's token is refused too.
        reply, _ = self.request("POST", "/login", body=urllib.parse.urlencode(
            {"name": ds.USER, "password": ds.PASSWORD, "csrf": "1" * 64}))
        self.assertEqual(reply.status, 403)

    def test_security_headers_on_every_answer(self):
        token = self.login()
        for path in ["/", "/login", "/api/incidents", "/outbox.csv", "/static/app.css", "/nope"]:
            reply, _ = self.request("GET", path, token)
            policy = reply.getheader("Content-Security-Policy") or ""
            self.assertIn("default-src 'none'", policy, path)
            self.assertIn("frame-ancestors 'none'", policy, path)
            self.assertNotIn("unsafe-inline", policy, path)
            self.assertEqual(reply.getheader("X-Content-Type-Options"), "nosniff", path)
            self.assertEqual(reply.getheader("Referrer-Policy"), "no-referrer", path)

    # --- pages -----------------------------------------------------------------------

    def test_every_page_opens_and_shows_the_posted_data(self):
        self.login()
        # The e-mail notices go out in the background; a busy machine may need a moment.
        deadline = time.monotonic() + 30
        while any(i["email"] != "sent" for i in self.api("/api/incidents")["incidents"]
                  if i["target"] in ("game.test", "other.test")):
            self.assertLess(time.monotonic(), deadline, "e-mail notices not sent")
            time.sleep(0.2)
        text = self.open("/")
        for expected in ["game.test", "other.test", "5.6.0.0/16", "9.9.0.0/16", "31.15.35.0/24",
                         "отправлено", "Инциденты"]:
            self.assertIn(expected, text)
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr")
        ids = [int(r.find_element(By.CSS_SELECTOR, "td a").text) for r in rows]
        self.assertEqual(ids, sorted(ids, reverse=True), "newest first")

        game = self.incident_id("game.test")
        ds.submit_and_wait(self.driver,
                           self.driver.find_element(By.CSS_SELECTOR, "a[href='/incidents/%d']" % game))
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("Инцидент %d" % game, text)
        self.assertIn("здесь начинаются потери", text)
        start = self.driver.find_element(By.CSS_SELECTOR, "#route tr.start").text
        self.assertIn("31.15.35.1", start)
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#timeline rect.bar"))
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#timeline polyline.players"))
        api = self.api("/api/incidents/%d" % game)
        self.assertEqual(api["reports"], 2)
        self.assertEqual(api["players"], 1)  # both posts came from 127.0.0.1
        self.assertEqual(sum(b["reports"] for b in api["timeline"]), 2)
        self.assertEqual(api["email"], "sent")
        self.assertIn(api["telegram"], ("failed", "pending"))

        report_links = self.driver.find_elements(By.CSS_SELECTOR, "table.list a[href^='/reports/']")
        self.assertEqual(len(report_links), 2)
        ds.submit_and_wait(self.driver, report_links[-1])
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("Отчёт", text)
        console = self.driver.find_element(By.ID, "console")
        self.assertIn("Объект трассировки     : game.test", console.text)
        self.assertIn("MARK-GAME", self.driver.find_element(By.ID, "raw").text)
        red = console.find_elements(By.CSS_SELECTOR, "span.fg-white.bg-red")
        self.assertTrue(any("31.15.35.1" in s.text for s in red), "the problem hop in red")
        raw = self.driver.find_element(By.ID, "raw").text
        self.assertIn('<span style="color:white; background:red;">', raw)

        text = self.open("/outbox")
        self.assertIn("отправлено", text)
        self.assertIn("E-mail", text)
        self.assertIn("Telegram", text)
        self.assertIn("новый инцидент", text)
        self.assertIn("отправлено", self.open("/outbox?state=sent"))
        self.assertNotIn("ожидает", self.open("/outbox?state=sent").split("Ошибка", 1)[1])

    def test_search_finds_a_player_by_address_or_network(self):
        self.login()
        self.open("/search")
        box = self.driver.find_element(By.NAME, "q")
        box.send_keys("5.6.9.9")
        ds.submit_and_wait(self.driver, self.driver.find_element(By.CSS_SELECTOR, "form.filters button"))
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("5.6.9.9", text)
        self.assertNotIn("5.6.7.8", text.split("Скачать CSV", 1)[1])
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "table.list tbody tr")), 1)
        text = self.open("/search?q=" + urllib.parse.quote("5.6.0.0/16"))
        self.assertIn("5.6.7.8", text)
        self.assertIn("5.6.9.9", text)
        self.assertNotIn("9.9.1.1", text)
        self.assertIn("Отчётов нет", self.open("/search?q=1.2.3.4"))
        rows = self.csv_rows("/search.csv?q=" + urllib.parse.quote("5.6.0.0/16"))
        self.assertEqual(len(rows), 3)
        self.assertEqual({r[4] for r in rows[1:]}, {"5.6.7.8", "5.6.9.9"})
        self.assertEqual(len(self.api("/api/reports?q=9.9.0.0/16")["reports"]), 1)

    def test_filters_and_csv_export(self):
        self.login()
        self.open("/")
        form = self.driver.find_element(By.CSS_SELECTOR, "form.filters")
        form.find_element(By.NAME, "target").send_keys("other.test")
        ds.submit_and_wait(self.driver, form.find_element(By.CSS_SELECTOR, "button"))
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr")
        self.assertEqual(len(rows), 1)
        self.assertIn("other.test", rows[0].text)
        self.assertIn("(только узел)", rows[0].text)

        def targets(query):
            self.open("/?" + urllib.parse.urlencode(query))
            return {r.find_elements(By.TAG_NAME, "td")[1].text
                    for r in self.driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr")}

        self.assertEqual(targets({"network": "9.9.1.1"}), {"other.test"})
        self.assertEqual(targets({"network": "5.0.0.0/8"}), {"game.test"})
        self.assertEqual(targets({"network": "31.15.35.0/24", "target": "game.test"}), {"game.test"})
        self.assertEqual(targets({"address": "127.0.0.1", "target": "other.test"}), {"other.test"})
        self.assertEqual(targets({"address": "10.1.1.1"}), set())
        self.assertEqual(targets({"open": "1", "target": "game.test"}), {"game.test"})
        self.assertEqual(targets({"from": "2999-01-01T00:00"}), set())
        self.assertIn("game.test", targets({"from": "2000-01-01T00:00", "to": "2999-01-01T00:00"}))

        rows = self.csv_rows("/incidents.csv?target=game.test")
        self.assertEqual(rows[0][:3], ["№", "Объект", "Сеть игроков"])
        self.assertEqual([r[1] for r in rows[1:]], ["game.test"])
        all_rows = self.csv_rows("/incidents.csv")
        self.assertEqual(len(all_rows) - 1, len(self.api("/api/incidents")["incidents"]))
        self.assertEqual(len(self.api("/api/incidents?network=9.9.0.0/16")["incidents"]), 1)
        outbox = self.csv_rows("/outbox.csv")
        self.assertGreater(len(outbox), 1)
        self.assertEqual(outbox[0][1], "Канал")
        reports = self.csv_rows("/incidents/%d/reports.csv" % self.incident_id("game.test"))
        self.assertEqual(len(reports), 3)

    def test_csv_cells_that_look_like_formulas_are_defused(self):
        self.login()
        self.server.post("--marker", "MARK-FORMULA", "--target", "=HYPERLINK(\"x\")",
                         "--public-ip", "8.8.4.4", "--source-network", "8.8.0.0/16")
        rows = self.csv_rows("/incidents.csv?" + urllib.parse.urlencode({"network": "8.8.4.4"}))
        self.assertEqual(rows[1][1], "'=HYPERLINK(\"x\")")

    # --- hostile reports -------------------------------------------------------------

    def test_hostile_report_texts_show_as_text(self):
        self.login()
        evil = [i for i in self.api("/api/incidents")["incidents"] if i["target"].startswith("evil.test")]
        self.assertEqual(len(evil), len(HOSTILE))
        pages = ["/", "/search?q=7.7.7.7", "/?network=7.7.0.0/16"]
        for incident in evil:
            pages.append("/incidents/%d" % incident["id"])
            pages.append("/reports/%d" % incident["first_report_id"])
        for path in pages:
            text = self.open(path)
            self.assertNotIn("Войти", text, path)
            # Nothing of theirs became an element or ran.
            for selector in ["main script", "main img", "main style", "main iframe", "#evil",
                             "main [onerror]", "main [onclick]", "main [onload]",
                             "main a[href^='javascript']", "main [style]", "main div[style]",
                             "main svg:not(#timeline)"]:
                self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, selector), [],
                                 "%s: %s" % (path, selector))
            self.assertIsNone(self.driver.execute_script("return window.pwned || null"), path)
            self.assertTrue(self.driver.find_element(By.TAG_NAME, "main").is_displayed(), path)
            self.assert_no_dialog()
        # On the report pages the texts are there, as characters.
        self.open("/reports/%d" % next(i["first_report_id"] for i in evil
                                       if HOSTILE["script"] in i["target"]))
        self.assertIn('<script>window.pwned=1;alert("x1")</script>',
                      self.driver.find_element(By.ID, "raw").text)
        self.assertIn('<script>window.pwned=1;alert("x1")</script>',
                      self.driver.find_element(By.ID, "console").text)
        self.open("/reports/%d" % next(i["first_report_id"] for i in evil
                                       if HOSTILE["refs"] in i["target"]))
        # The console's reader decodes the character references: text, still.
        self.assertIn("<script>alert(6)</script>", self.driver.find_element(By.ID, "console").text)
        self.open("/reports/%d" % next(i["first_report_id"] for i in evil
                                       if HOSTILE["spans"] in i["target"]))
        console = self.driver.find_element(By.ID, "console")
        # Spans of the console's vocabulary become its classes, anything else is text.
        for span in console.find_elements(By.TAG_NAME, "span"):
            names = self.driver.execute_script(
                "return Array.from(arguments[0].attributes).map(a => a.name)", span)
            self.assertEqual(names, ["class"])
            for cls in span.get_attribute("class").split():
                self.assertRegex(cls, r"^(fg|bg)-[a-z]+$|^(b|h|sm)$")
        self.assertIn('<span style="color:red" onclick="alert(5)">чужой', console.text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
