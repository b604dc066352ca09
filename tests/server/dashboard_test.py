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
import subprocess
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
                  if i["target"] == "game.test"):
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
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#caller-reports tbody tr")), 1)
        text = self.open("/search?q=" + urllib.parse.quote("5.6.0.0/16"))
        self.assertIn("5.6.7.8", text)
        self.assertIn("5.6.9.9", text)
        self.assertNotIn("9.9.1.1", text)
        self.assertIn("Сам этот адрес отчётов не присылал", self.open("/search?q=1.2.3.4"))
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
        self.assertIn("узел ограничивает ответы", rows[0].text)
        # A hop that only limits its answers is worth no notice.
        other = self.api("/api/incidents/%d" % self.incident_id("other.test"))
        self.assertEqual((other["email"], other["reach_reports"]), ("none", 0))

        def targets(query):
            self.open("/?" + urllib.parse.urlencode(query))
            return {r.find_elements(By.TAG_NAME, "td")[3].text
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
        head = rows[0]
        self.assertEqual(head[:3], ["№", "Идёт?", "Состояние"])
        self.assertEqual([r[head.index("Объект")] for r in rows[1:]], ["game.test"])
        # The CSV says what the pages say, in their words.
        game = rows[1]
        self.assertEqual(game[head.index("Состояние")], "новый")
        self.assertEqual(game[head.index("E-mail")], "отправлено")
        self.assertEqual(game[head.index("Потери")], "доходят до цели")
        other = self.csv_rows("/incidents.csv?target=other.test")[1]
        self.assertEqual(other[head.index("Потери")], "узел ограничивает ответы")
        self.assertEqual(other[head.index("Telegram")], "—")
        all_rows = self.csv_rows("/incidents.csv")
        self.assertEqual(len(all_rows) - 1, len(self.api("/api/incidents")["incidents"]))
        self.assertEqual(len(self.api("/api/incidents?network=9.9.0.0/16")["incidents"]), 1)
        outbox = self.csv_rows("/outbox.csv")
        self.assertGreater(len(outbox), 1)
        self.assertEqual(outbox[0][1], "Канал")
        self.assertTrue({r[1] for r in outbox[1:]} <= {"E-mail", "Telegram"})
        self.assertIn("новый инцидент", {r[3] for r in outbox[1:]})
        reports = self.csv_rows("/incidents/%d/reports.csv" % self.incident_id("game.test"))
        self.assertEqual(len(reports), 3)

    def test_csv_cells_that_look_like_formulas_are_defused(self):
        self.login()
        self.server.post("--marker", "MARK-FORMULA", "--target", "=HYPERLINK(\"x\")",
                         "--public-ip", "8.8.4.4", "--source-network", "8.8.0.0/16")
        rows = self.csv_rows("/incidents.csv?" + urllib.parse.urlencode({"network": "8.8.4.4"}))
        self.assertEqual(rows[1][rows[0].index("Объект")], "'=HYPERLINK(\"x\")")

    # --- hostile reports -------------------------------------------------------------

    # --- the team's workflow -------------------------------------------------------------

    def test_workflow_forms_change_the_state_and_keep_notes_and_refuse_a_missing_token(self):
        # A fault of its own, so that resolving it leaves the other tests' incidents be.
        self.server.post("--target", "work.test", "--source-network", "5.60.0.0/16",
                         "--public-ip", "5.60.1.1")
        token = self.login()
        work = self.incident_id("work.test")
        page = "/incidents/%d" % work
        self.open(page)
        self.assertIn("новый", self.driver.find_element(By.ID, "state").text)
        # Without the form's token nothing changes.
        for path, body in [(page + "/state", "state=resolved"), (page + "/notes", "text=x")]:
            reply, _ = self.request("POST", path, token, body)
            self.assertEqual(reply.status, 403, path)
        reply, _ = self.request("POST", page + "/state", token, "state=resolved&csrf=wrong")
        self.assertEqual(reply.status, 403)
        self.assertEqual(self.api("/api/incidents/%d" % work)["state"], "new")

        form = self.driver.find_element(By.ID, "state-form")
        form.find_element(By.CSS_SELECTOR, "option[value=in_work]").click()
        ds.submit_and_wait(self.driver, form.find_element(By.TAG_NAME, "button"))
        self.assertEqual(self.driver.current_url, self.server.url(page))
        state = self.driver.find_element(By.ID, "state").text
        self.assertIn("в работе", state)
        self.assertIn(ds.USER, state)
        note = self.driver.find_element(By.ID, "note-form")
        note.find_element(By.NAME, "text").send_keys('Провайдер уведомлён <b>тикет 42</b>')
        ds.submit_and_wait(self.driver, note.find_element(By.TAG_NAME, "button"))
        notes = self.driver.find_element(By.ID, "notes").text
        self.assertIn("состояние: в работе", notes)
        self.assertIn("Провайдер уведомлён <b>тикет 42</b>", notes)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#notes b"),
                         [self.driver.find_element(By.CSS_SELECTOR, "#notes td b")])
        api = self.api("/api/incidents/%d" % work)
        self.assertEqual((api["state"], api["assignee"]), ("in_work", ds.USER))
        self.assertEqual([n["text"] for n in api["notes"]], ["", "Провайдер уведомлён <b>тикет 42</b>"])
        rows = self.csv_rows("/incidents.csv?target=work.test")
        self.assertEqual(rows[1][rows[0].index("Состояние")], "в работе")
        self.assertEqual(rows[1][rows[0].index("Кто взял")], ds.USER)
        self.assertEqual(rows[1][rows[0].index("Последняя заметка")], "Провайдер уведомлён <b>тикет 42</b>")
        self.open("/?target=work.test")
        row = self.driver.find_element(By.CSS_SELECTOR, "#incidents tbody tr").text
        self.assertIn("в работе", row)
        self.assertIn("Провайдер уведомлён <b>тикет 42</b>", row)

        # Resolved: the fault's next report opens a new incident that names this one.
        self.open(page)
        form = self.driver.find_element(By.ID, "state-form")
        form.find_element(By.CSS_SELECTOR, "option[value=resolved]").click()
        ds.submit_and_wait(self.driver, form.find_element(By.TAG_NAME, "button"))
        self.assertIn("решён", self.driver.find_element(By.ID, "state").text)
        self.server.post("--target", "work.test", "--source-network", "5.60.0.0/16",
                         "--public-ip", "5.60.1.2")
        again = self.incident_id("work.test")
        self.assertNotEqual(again, work)
        self.open("/incidents/%d" % again)
        link = self.driver.find_element(By.LINK_TEXT, "повтор инцидента #%d" % work)
        self.assertEqual(link.get_attribute("href"), self.server.url(page))

    # --- a caller on the phone -----------------------------------------------------------

    def test_a_caller_who_never_reported_sees_the_open_incidents_of_his_network(self):
        self.login()
        self.open("/search?q=5.6.200.7")  # in 5.6.0.0/16, never reported himself
        table = self.driver.find_element(By.ID, "caller-incidents").text
        self.assertIn("game.test", table)
        self.assertIn("новый", table)
        self.assertIn("Сам этот адрес отчётов не присылал", self.driver.find_element(By.TAG_NAME, "main").text)
        # Outside every players' network his /24 is looked at.
        text = self.open("/search?q=203.0.113.5")
        self.assertIn("203.0.113.0/24", text)
        self.assertTrue(self.driver.find_elements(By.ID, "no-incidents"))

    def test_search_input_that_is_no_address_gets_a_russian_error(self):
        token = self.login()
        for bad in ["вася", "5.6.7", "5.6.7.8/99", "1.2.3.4; DROP"]:
            self.open("/search?q=" + urllib.parse.quote(bad))
            error = self.driver.find_element(By.ID, "search-error").text
            self.assertIn("Это не адрес и не сеть", error, bad)
            self.assertNotIn("Отчётов нет", self.driver.find_element(By.TAG_NAME, "main").text)
        reply, _ = self.request("GET", "/search?q=abc", token)
        self.assertEqual(reply.status, 400)

    def test_the_incident_list_refreshes_itself_without_script(self):
        token = self.login()
        self.open("/")
        refresh = self.driver.find_element(By.CSS_SELECTOR, "meta[http-equiv=refresh]")
        self.assertEqual(refresh.get_attribute("content"), "60")
        self.assertRegex(self.driver.find_element(By.ID, "refreshed").text,
                         r"^Обновлено: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC")
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "script"), [])
        head = [th.text for th in self.driver.find_elements(By.CSS_SELECTOR, "#incidents th")]
        self.assertEqual(head[:3], ["№", "Идёт?", "Состояние"])
        self.assertIn("Первый отчёт (UTC)", head)
        self.assertIn("Последний отчёт (UTC)", head)
        reply, _ = self.request("GET", "/", token)
        self.assertEqual(reply.getheader("Content-Security-Policy"),
                         "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                         "frame-ancestors 'none'; base-uri 'none'")

    def test_export_for_the_provider_names_no_player(self):
        token = self.login()
        game = self.incident_id("game.test")
        self.open("/incidents/%d" % game)
        ds.submit_and_wait(self.driver, self.driver.find_element(By.ID, "export-link"))
        main = self.driver.find_element(By.TAG_NAME, "main").text
        route = self.driver.find_elements(By.CSS_SELECTOR, "#common-route tbody tr")
        self.assertEqual(len(route), 8)
        self.assertIn("31.15.35.1", route[4].text)
        self.assertIn("5.6.0.0/16", self.driver.find_element(By.ID, "networks").text)
        samples = self.driver.find_elements(By.CSS_SELECTOR, "pre.sample")
        self.assertEqual(len(samples), 2)
        self.assertIn("5.6.7.x", main)
        reply, data = self.request("GET", "/incidents/%d/export.txt" % game, token)
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.getheader("Content-Type").startswith("text/plain"))
        text = data.decode("utf-8")
        self.assertIn("Маршрут, как его видит большинство игроков", text)
        for shown in (main, text):
            for private in ["5.6.7.8", "5.6.9.9", "MARK-GAME", "127.0.0.1"]:
                self.assertNotIn(private, shown)

    def test_hops_and_providers_pages(self):
        self.login()
        text = self.open("/hops")
        row = next(r for r in self.driver.find_elements(By.CSS_SELECTOR, "#hops tbody tr")
                   if "31.15.35.0/24" in r.text and "game.test" in r.text)
        self.assertIn("5.6.0.0/16", row.text)
        self.assertIn("Узлы", text)
        text = self.open("/providers")
        rows = {r.find_element(By.TAG_NAME, "td").text: r.text
                for r in self.driver.find_elements(By.CSS_SELECTOR, "#providers tbody tr")}
        self.assertIn("5.6.0.0/16", rows)
        self.assertIn("9.9.0.0/16", rows)
        hops = self.api("/api/hops")["hops"]
        self.assertIn("31.15.35.0/24", {h["hop_network"] for h in hops})
        self.assertIn("5.6.0.0/16", {p["source_network"] for p in self.api("/api/providers")["providers"]})

    def test_hostile_report_texts_show_as_text(self):
        self.login()
        evil = [i for i in self.api("/api/incidents")["incidents"] if i["target"].startswith("evil.test")]
        self.assertEqual(len(evil), len(HOSTILE))
        pages = ["/", "/search?q=7.7.7.7", "/search?q=7.7.0.0/16", "/?network=7.7.0.0/16", "/hops",
                 "/providers"]
        for incident in evil:
            pages.append("/incidents/%d" % incident["id"])
            pages.append("/incidents/%d/export" % incident["id"])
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


class OneFaultEndToEndTest(unittest.TestCase):
    """Five players behind one failing router, as a support team meets them: three of one
    provider, one of another, and one whose second run's loss stops at the hop. Their
    reports are composed by the desktop program's own writers (report_tool compose) and
    posted through a trusted proxy's X-Forwarded-For, so that each is a player of his own."""

    FAULT = ["--target", "e2e.test", "--problem-hop", "5"]

    @classmethod
    def setUpClass(cls):
        cls.server = ds.DashboardServer(os.environ["MTRK_SERVER"], os.environ["MTRK_REPORT_TOOL"],
                                        ["--trusted-proxy", "127.0.0.1/32",
                                         "--support-url", "https://support.example.test"])
        cls.server.start()
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            ds.quit_chromium(cls.driver)
        cls.server.stop()

    def post_as(self, player, network, *extra):
        body = subprocess.run([self.server.report_tool, "compose"] + self.FAULT +
                              ["--source-network", network, "--public-ip", player] + list(extra),
                              capture_output=True, text=True, check=True, timeout=60).stdout
        conn = http.client.HTTPConnection("127.0.0.1", self.server.intake_port, timeout=30)
        conn.request("POST", "/", body=body.encode(),
                     headers={"Content-Type": "application/x-www-form-urlencoded",
                              "X-Forwarded-For": player})
        reply = conn.getresponse()
        data = reply.read().decode()
        conn.close()
        self.assertEqual(reply.status, 200, data)
        return data

    def crowd(self, player):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.intake_port, timeout=30)
        conn.request("GET", "/v1/crowd?target=e2e.test", headers={"X-Forwarded-For": player})
        data = json.loads(conn.getresponse().read())
        conn.close()
        return data["players"]

    def mails(self):
        folder = os.path.join(self.server.tmp, "mail")
        found = []
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                with open(os.path.join(folder, name)) as f:
                    found.append(json.load(f))
        return found

    def wait_for(self, what, check, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            value = check()
            if value:
                return value
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.3)

    def test_one_failing_router_two_providers_two_incidents_and_their_notices(self):
        provider, other = "5.6.0.0/16", "9.1.0.0/16"
        for player in ["5.6.7.1", "5.6.7.2", "5.6.7.3"]:
            self.post_as(player, provider)
        self.post_as("9.1.2.3", other)
        self.post_as("5.6.7.4", provider)
        self.post_as("5.6.7.4", provider, "--loss-stops")  # his second run: loss stops at the hop

        self.driver = ds.chromium()
        ds.log_in(self.driver, self.server)
        cookie = self.driver.get_cookie("mtrk_session")["value"]

        def api(path):
            conn = http.client.HTTPConnection("127.0.0.1", self.server.support_port, timeout=30)
            conn.request("GET", path, headers={"Cookie": "mtrk_session=" + cookie})
            data = json.loads(conn.getresponse().read())
            conn.close()
            return data

        incidents = {i["source_network"]: i for i in api("/api/incidents?target=e2e.test")["incidents"]}
        self.assertEqual(set(incidents), {provider, other})
        mine = incidents[provider]
        self.assertEqual((mine["players"], mine["reports"], mine["reach_reports"]), (4, 5, 4))
        hops = [h for h in api("/api/hops")["hops"] if h["target"] == "e2e.test"]
        self.assertEqual(len(hops), 1)
        self.assertEqual((hops[0]["networks"], hops[0]["players"]), (2, 5))
        # His second run is still one fault with the others: the line counts the three.
        self.assertEqual(self.crowd("5.6.7.4"), 3)
        self.assertEqual(self.crowd("9.1.2.3"), 0)  # alone behind his provider

        opened = [e for e in api("/api/outbox")["outbox"] if e["kind"] == "opened"]
        self.assertEqual(sorted((e["incident_id"], e["channel"]) for e in opened),
                         sorted((i["id"], c) for i in incidents.values() for c in ("email", "telegram")))
        mails = self.wait_for("two opening e-mails",
                              lambda: [m for m in self.mails() if "Новый инцидент" in m["body"]]
                              if len([m for m in self.mails() if "Новый инцидент" in m["body"]]) == 2
                              else None)
        for mail in mails:
            self.assertIn("https://support.example.test/incidents/", mail["body"])
            self.assertIn("31.15.35.1", mail["body"])
            self.assertNotRegex(mail["body"], r"(5\.6\.7|9\.1\.2)\.[0-9]")

        # The incident page points at the other network behind the same router.
        self.driver.get(self.server.url("/incidents/%d" % mine["id"]))
        self.assertIn("этот узел теряет пакеты и у игроков других сетей: 1 сетей, 1 игроков",
                      self.driver.find_element(By.ID, "hop-link").text)

        # Resolved by the team: one closing notice per channel that announced it.
        theirs = incidents[other]["id"]
        self.driver.get(self.server.url("/incidents/%d" % theirs))
        form = self.driver.find_element(By.ID, "state-form")
        form.find_element(By.CSS_SELECTOR, "option[value=resolved]").click()
        ds.submit_and_wait(self.driver, form.find_element(By.TAG_NAME, "button"))
        closing = self.wait_for("the closing e-mail", lambda: [
            m for m in self.mails() if "Инцидент #%d решён" % theirs in m["subject"]])
        self.assertEqual(len(closing), 1)
        self.assertIn("Длительность", closing[0]["body"])
        closed = [e for e in api("/api/outbox")["outbox"] if e["kind"] == "closed"]
        self.assertEqual(sorted(e["channel"] for e in closed), ["email", "telegram"])
        self.assertEqual({e["incident_id"] for e in closed}, {theirs})


if __name__ == "__main__":
    unittest.main(verbosity=2)
