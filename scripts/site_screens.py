"""Screenshots of an exported site in headless Chromium:
site_screens.py SITE DOCS writes DOCS/site-index.png, site-topic.png and
site-snippet.png."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "html"))
from chromium import Browser, wait_until  # noqa: E402


def main(site, docs):
    browser = Browser(1024, 940)
    driver = browser.driver
    try:
        for name, page in (("index", "index.html"), ("topic", "crt-vlm/index.html"),
                           ("snippet", "crt-vlm/0002.html")):
            driver.get("file://" + os.path.abspath(site) + "/" + page)
            wait_until(lambda: driver.execute_script("return document.readyState") == "complete", page)
            errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            if errors:
                raise SystemExit("site_screens: errors on %s: %s" % (page, errors))
            driver.save_screenshot(os.path.join(docs, "site-%s.png" % name))
    finally:
        browser.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
