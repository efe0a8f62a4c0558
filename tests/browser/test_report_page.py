"""The report page in a real browser: headless Chromium loads the page from disk, the console
stays free of errors, nothing is fetched, and every picture is drawn."""

import io
import os
import re
import subprocess

import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CLI = os.environ.get("NETREL_CLI", "build/netrel-cli")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BACKBONE = os.path.join(ROOT, "docs", "samples", "backbone.gml")

PAGES = {
    # name: (options, links on the map, sites on the map, tables of importance)
    "all sites": (["-p", "0.999", "--requirement", "0.9999"], 15, 11, 1),
    "terminals": (
        ["-p", "0.999", "--terminals", "Amsterdam,Maastricht", "--site-p", "0.9999"],
        15,
        11,
        2,
    ),
}


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tmp_path_factory.mktemp("profile")
    for flag in (
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--window-size=1200,1600",
        f"--user-data-dir={profile}",
    ):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()


def write_report(tmp_path, options):
    page = tmp_path / "report.html"
    done = subprocess.run(
        [CLI, "report", "--file", BACKBONE, "-o", str(page), "-q", *options],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    return page


def drawn_share(png):
    """The share of an image's pixels that are not white."""
    image = Image.open(io.BytesIO(png)).convert("L")
    pixels = image.getdata()
    return sum(1 for value in pixels if value < 240) / len(pixels)


@pytest.mark.parametrize("name", PAGES)
def test_the_page_loads_cleanly_and_shows_every_picture(browser, tmp_path, name):
    options, links, sites, tables = PAGES[name]
    page = write_report(tmp_path, options)
    html = page.read_text(encoding="utf-8")
    # Self-contained: no scripts, nothing linked or fetched (the only addresses are the SVG
    # name spaces).
    assert "<script" not in html and "<link" not in html
    assert not re.search(r"\b(src|href)\s*=", html)
    addresses = set(re.findall(r"https?://[^\s\"']+", html))
    assert addresses <= {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"}

    browser.get_log("browser")  # what an earlier page left
    browser.get(page.as_uri())
    assert browser.title == "Reliability of Backbone"
    problems = [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    assert problems == []

    curve = browser.find_element(By.CSS_SELECTOR, "#curve figure svg")
    drawing = browser.find_element(By.CSS_SELECTOR, "#map figure svg")
    for picture in (curve, drawing):
        assert picture.size["width"] > 400 and picture.size["height"] > 200
        browser.execute_script("arguments[0].scrollIntoView()", picture)
        assert drawn_share(picture.screenshot_as_png) > 0.01
    assert len(drawing.find_elements(By.TAG_NAME, "line")) == links
    assert len(drawing.find_elements(By.TAG_NAME, "circle")) == sites
    assert len(browser.find_elements(By.CSS_SELECTOR, "#links tr")) == 11  # heading and ten
    assert len(browser.find_elements(By.CSS_SELECTOR, "#links, #sites")) == tables
    reliability = browser.find_element(By.CSS_SELECTOR, "#reliability strong").text
    assert 0 < float(reliability) < 1
