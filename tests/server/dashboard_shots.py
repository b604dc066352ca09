#!/usr/bin/python3
"""Pictures of the support pages: the incident list, an incident and a report, taken in
headless Chromium from the real server. A day of generated incidents (report_tool
dataset) plus a few reports posted live by the desktop program's own code.

    dashboard_shots.py SERVER REPORT_TOOL OUTPUT_FOLDER
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_support as ds  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402


def shoot(driver, path, width=1400):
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
        server.post("--target", "login.game.test", "--source-network", "95.24.0.0/16",
                    "--public-ip", "95.24.3.3", "--hops", "7", "--problem-hop", "4",
                    "--loss-stops")
        driver = ds.chromium(1400, 900)
        ds.log_in(driver, server)
        driver.get(server.url("/"))
        shoot(driver, os.path.join(out, "incident-list.png"))
        # The incident with the most buckets in its timeline: a generated one.
        link = driver.find_elements(By.CSS_SELECTOR, "#incidents tbody tr td a")[4]
        href = link.get_attribute("href")
        driver.set_window_size(1400, 900)
        driver.get(href)
        shoot(driver, os.path.join(out, "incident.png"))
        report = driver.find_element(By.CSS_SELECTOR, "table.list a[href^='/reports/']")
        driver.set_window_size(1400, 900)
        driver.get(report.get_attribute("href"))
        shoot(driver, os.path.join(out, "report.png"))
        driver.set_window_size(1400, 900)
        driver.get(server.url("/search?q=46.39.0.0%2F16"))
        shoot(driver, os.path.join(out, "search.png"))
        driver.set_window_size(1400, 900)
        driver.get(server.url("/outbox"))
        shoot(driver, os.path.join(out, "outbox.png"))
    finally:
        if driver:
            ds.quit_chromium(driver)
        server.stop()


if __name__ == "__main__":
    main()
