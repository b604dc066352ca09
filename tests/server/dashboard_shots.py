#!/usr/bin/python3
"""Pictures of the support pages at 1366 pixels wide (the full page's height): the incident
list, an incident with the team's notes, a report, the failing hops, the providers, the
export for a provider, the caller search and the notices, taken in headless Chromium from
the real server. A day of generated incidents (report_tool
dataset) plus a few reports posted live by the desktop program's own code.

    dashboard_shots.py SERVER REPORT_TOOL OUTPUT_FOLDER
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_support as ds  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402


WIDTH, HEIGHT = 1366, 768


def shoot(driver, path, width=WIDTH):
    # The window's height that shows the whole page: its height plus the frame's.
    height, frame = driver.execute_script(
        "return [document.documentElement.scrollHeight, window.outerHeight - window.innerHeight]")
    driver.set_window_size(width, min(max(height, 600), 4000) + frame)
    driver.save_screenshot(path)
    print(path)


def main():
    server_exe, tool, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    server = ds.DashboardServer(server_exe, tool)
    driver = None
    try:
        server.start(dataset=["--reports", "4000", "--incidents", "8", "--players", "1600",
                              "--days", "1"])
        server.post("--target", "game.test", "--source-network", "46.39.0.0/16",
                    "--public-ip", "46.39.12.7", "--source-name", "игрок-ПК")
        server.post("--target", "game.test", "--source-network", "46.39.0.0/16",
                    "--public-ip", "46.39.200.3")
        # Another provider's players behind the same failing router.
        server.post("--target", "game.test", "--source-network", "95.24.0.0/16",
                    "--public-ip", "95.24.8.8")
        server.post("--target", "login.game.test", "--source-network", "95.24.0.0/16",
                    "--public-ip", "95.24.3.3", "--hops", "7", "--problem-hop", "4",
                    "--loss-stops")
        driver = ds.chromium(WIDTH, HEIGHT)
        ds.log_in(driver, server)

        def page(path, name, url=None):
            driver.set_window_size(WIDTH, HEIGHT)
            driver.get(url or server.url(path))
            shoot(driver, os.path.join(out, name))

        page("/", "incident-list.png")
        # The incident with the most buckets in its timeline: a generated one.
        href = driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr td a")[5].get_attribute("href")
        driver.get(href)
        form = driver.find_element(By.ID, "state-form")
        form.find_element(By.CSS_SELECTOR, "option[value=in_work]").click()
        ds.submit_and_wait(driver, form.find_element(By.TAG_NAME, "button"))
        note = driver.find_element(By.ID, "note-form")
        note.find_element(By.NAME, "text").send_keys("Позвонили провайдеру, ждём ответа (тикет 4711).")
        ds.submit_and_wait(driver, note.find_element(By.TAG_NAME, "button"))
        page(None, "incident.png", href)
        page(None, "export.png", href + "/export")
        driver.get(href)
        report = driver.find_element(By.CSS_SELECTOR, "table.list a[href^='/reports/']")
        page(None, "report.png", report.get_attribute("href"))
        # The newest live incident: two providers behind one router.
        driver.get(server.url("/"))
        first = driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr td a")[1].get_attribute("href")
        page(None, "incident-two-providers.png", first)
        page("/hops", "hops.png")
        page("/providers", "providers.png")
        page("/search?q=46.39.77.77", "search-caller.png")
        page("/search?q=46.39.0.0%2F16", "search.png")
        page("/search?q=%D0%B2%D0%B0%D1%81%D1%8F", "search-error.png")
        page("/outbox", "outbox.png")
    finally:
        if driver:
            ds.quit_chromium(driver)
        server.stop()


if __name__ == "__main__":
    main()
