"""The exported demo library in headless Chromium, opened from file://:
the walk from the index to a snippet and on, the search, the colours,
the download, a hostile snippet, the keys, narrow screens and print, and
a console without errors. Run by tests/html/run.sh, which makes the site;
VELM_SITE is the site, VELM_LIBRARY the library it was made from and
VELM_VLM the tool."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import Browser, wait_until  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SITE = os.environ["VELM_SITE"]
LIBRARY = os.environ["VELM_LIBRARY"]
VLM = os.environ["VELM_VLM"]

# The text of a line of a snippet page, with the class of each coloured
# part: [[class, text], ...]; class "" for plain text.
LINE_PARTS = """
const anchor = document.getElementById(arguments[0]);
const parts = [];
for (let n = anchor.nextSibling; n && n.nodeName !== 'A'; n = n.nextSibling) {
  parts.push([n.nodeType === 1 ? n.className : '', n.textContent]);
}
return parts;
"""


class SiteTest(unittest.TestCase):
    browser = None

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.driver.set_window_size(1100, 900)
        self.driver.get_log("browser")  # what earlier tests left

    def tearDown(self):
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [], "errors in the browser's console")

    # --- helpers ---
    def url(self, relative):
        return "file://" + SITE + "/" + relative

    def open(self, relative):
        self.driver.get(self.url(relative))
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete", relative)

    def h1(self):
        return self.driver.find_element(By.TAG_NAME, "h1").text

    def wait_for_page(self, ending):
        wait_until(lambda: self.driver.current_url.endswith(ending), "a page ending in " + ending)
        wait_until(lambda: self.driver.execute_script("return document.readyState") == "complete", ending)

    def press(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def search(self, words):
        box = self.driver.find_element(By.ID, "q")
        box.clear()
        box.send_keys(words, Keys.ENTER)
        return wait_until(
            lambda: self.driver.execute_script(
                "const r = document.getElementById('results');"
                "return !r.hidden && r.querySelector('h2') ? r : null;"),
            "search results for " + words)

    # --- the tests ---
    def test_walks_index_topic_snippet_and_next(self):
        self.open("index.html")
        self.assertEqual(self.driver.execute_script("return document.documentElement.lang"), "en")
        self.assertEqual(self.h1(), "VELM library")
        self.driver.find_element(By.LINK_TEXT, "CRT.VLM").click()
        self.wait_for_page("crt-vlm/index.html")
        self.assertEqual(self.h1(), "CRT.VLM: CRT ROUTINES")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "table.sortable tbody tr")
        self.assertEqual([r.find_elements(By.TAG_NAME, "td")[1].text for r in rows],
                         ["Centre a line of text", "Single-line frame with box characters"])
        rows[0].find_element(By.TAG_NAME, "a").click()
        self.wait_for_page("crt-vlm/0001.html")
        self.assertEqual(self.h1(), "0001.PAS: Centre a line of text")
        self.driver.find_element(By.CSS_SELECTOR, "a[rel=next]").click()
        self.wait_for_page("crt-vlm/0002.html")
        self.assertEqual(self.h1(), "0002.PAS: Single-line frame with box characters")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "a[rel=next]"), [])
        # The keys: p the previous snippet, n the next, u up to the topic.
        self.press("p")
        self.wait_for_page("crt-vlm/0001.html")
        self.press("n")
        self.wait_for_page("crt-vlm/0002.html")
        self.press("u")
        self.wait_for_page("crt-vlm/index.html")

    def test_topic_lists_sort_by_each_column(self):
        self.open("sorting-vlm/index.html")
        def column(n):
            return [r.find_elements(By.TAG_NAME, "td")[n].text
                    for r in self.driver.find_elements(By.CSS_SELECTOR, "table.sortable tbody tr")]
        subjects = column(1)
        self.assertEqual(len(subjects), 2)
        button = self.driver.find_element(By.XPATH, "//th/button[text()='Subject']")
        button.click()
        self.assertEqual(column(1), sorted(subjects, key=str.upper))
        self.assertEqual(button.find_element(By.XPATH, "..").get_attribute("aria-sort"), "ascending")
        button.click()
        self.assertEqual(column(1), sorted(subjects, key=str.upper, reverse=True))
        self.assertEqual(button.find_element(By.XPATH, "..").get_attribute("aria-sort"), "descending")
        number = self.driver.find_element(By.XPATH, "//th/button[text()='No.']")
        number.click()
        self.assertEqual(column(0), ["1", "2"])
        number.click()
        self.assertEqual(column(0), ["2", "1"])
        self.driver.find_element(By.XPATH, "//th/button[text()='Size']").click()
        sizes = [int(s) for s in column(4)]
        self.assertEqual(sizes, sorted(sizes))

    def test_search_finds_a_word_of_a_text_and_opens_its_line(self):
        self.open("index.html")
        # '/' goes to the search box.
        self.press("/")
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "q")
        # A word in no subject, author or keyword: on line 5 of CRT's first
        # snippet, and in no other snippet of the library.
        results = self.search("writecentered")
        headings = [h.text for h in results.find_elements(By.TAG_NAME, "h3")]
        self.assertEqual(headings, ["In the text (1)"])
        link = results.find_element(By.CSS_SELECTOR, "ol a")
        self.assertEqual(link.text, "CRT.VLM \u203a 0001.PAS, line 5")
        link.click()
        self.wait_for_page("crt-vlm/0001.html#L5")
        self.assertEqual(self.driver.execute_script("return document.querySelector(':target').id"), "L5")
        line = "".join(text for _, text in self.driver.execute_script(LINE_PARTS, "L5"))
        self.assertIn("WriteCentered", line)
        # Fields: a subject word, an author.
        results = self.search("Ada Brandt")
        self.assertEqual([h.text for h in results.find_elements(By.TAG_NAME, "h3")],
                         ["In the subject, author or keywords (2)"])
        results = self.search("nosuchwordanywhere")
        self.assertTrue(results.find_element(By.TAG_NAME, "h2").text.startswith("Nothing found"))

    def test_colours_a_known_line_as_the_viewer_does(self):
        self.open("crt-vlm/0001.html")
        parts = self.driver.execute_script(LINE_PARTS, "L5")
        self.assertEqual([p for p in parts if p[0]],
                         [["k", "procedure"], ["k", "const"], ["k", "string"]])
        self.assertEqual("".join(t for _, t in parts),
                         "procedure WriteCentered(Row: Byte; const S: string);\n")
        self.assertEqual([p for p in self.driver.execute_script(LINE_PARTS, "L13") if p[0]],
                         [["n", "12"], ["s", "'Hello from the middle of the screen'"]])
        self.assertEqual(self.driver.execute_script(LINE_PARTS, "L2")[0][0], "c")
        # The classes have colours of their own.
        colours = self.driver.execute_script(
            "return ['k', 'c', 's', 'n'].map(c => getComputedStyle(document.querySelector('.code .' + c)).color)"
            ".concat([getComputedStyle(document.querySelector('pre.code')).color]);")
        self.assertEqual(len(set(colours)), 5, colours)

    def test_downloads_a_snippet_byte_for_byte(self):
        for name in os.listdir(self.browser.downloads):
            os.remove(os.path.join(self.browser.downloads, name))
        self.open("crt-vlm/0001.html")
        self.driver.find_element(By.CSS_SELECTOR, "p.download a").click()
        target = os.path.join(self.browser.downloads, "0001.PAS")
        wait_until(lambda: os.path.exists(target) and not any(
            n.endswith(".crdownload") for n in os.listdir(self.browser.downloads)), "the download")
        stored = subprocess.run([VLM, "p", os.path.join(LIBRARY, "CRT.VLM"), "0001.PAS"],
                                check=True, capture_output=True).stdout
        with open(target, "rb") as f:
            self.assertEqual(f.read(), stored)
        self.assertTrue(stored.endswith(b"\r\n\x1a"))

    def test_hostile_snippet_is_shown_as_text_and_runs_nothing(self):
        self.open("index.html")
        row = self.driver.find_element(By.XPATH, "//tr[td/a[text()='HOSTILE.VLM']]")
        self.assertEqual(row.find_elements(By.TAG_NAME, "td")[1].text, '<i>HOSTILE</i> "TOPIC"')
        row.find_element(By.TAG_NAME, "a").click()
        self.wait_for_page("hostile-vlm/index.html")
        self.driver.find_element(By.LINK_TEXT, "1").click()
        self.wait_for_page("hostile-vlm/0001.html")
        self.assertEqual(self.h1(), "EVIL.HTM: <script>window.pwned=3</script>")
        text = self.driver.find_element(By.CSS_SELECTOR, "pre.code").get_attribute("textContent")
        self.assertIn("</pre><script>window.pwned = 1;</script>", text)
        self.assertIn("<img src=x onerror=\"window.pwned = 2\"> 'single' \"double\" &amp; done", text)
        fields = self.driver.find_element(By.CSS_SELECTOR, "dl.fields").text
        self.assertIn("\"Mallory\" & 'Eve'", fields)
        self.assertIn("</td><b>BOLD", fields)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "main script, main img, main i, main b")), 0)
        # Opened from file://, a download named as a page would be one.
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, "p.download a")
                        .get_attribute("href").endswith("/EVIL.HTM.txt"))
        # The search shows the fields as text too.
        results = self.search("pwned")
        self.assertIn("<script>window.pwned=3</script>", results.text)
        self.assertEqual(self.driver.execute_script("return typeof window.pwned"), "undefined")

    def test_lists_a_file_that_is_no_archive_with_its_state(self):
        self.open("index.html")
        row = self.driver.find_element(By.XPATH, "//tr[td[1][text()='JUNK.VLM']]")
        self.assertEqual(row.text, "JUNK.VLM (not an archive)")
        self.assertEqual(row.find_elements(By.TAG_NAME, "a"), [])

    def test_fits_a_narrow_screen_and_prints_without_its_controls(self):
        self.driver.set_window_size(360, 760)
        for page in ("index.html", "crt-vlm/index.html", "crt-vlm/0002.html"):
            self.open(page)
            width = self.driver.execute_script("return [document.documentElement.scrollWidth, innerWidth]")
            self.assertLessEqual(width[0], width[1], page)
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        try:
            hidden = self.driver.execute_script(
                "return ['header.top', 'nav.pager', 'p.download', 'footer']"
                ".map(s => getComputedStyle(document.querySelector(s)).display)")
            self.assertEqual(hidden, ["none"] * 4)
            self.assertNotEqual(
                self.driver.execute_script("return getComputedStyle(document.querySelector('pre.code')).display"),
                "none")
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})

    def test_pages_have_labels_and_headings(self):
        for page in ("index.html", "crt-vlm/index.html", "crt-vlm/0001.html"):
            self.open(page)
            labelled = self.driver.execute_script(
                "return document.querySelector('label[for=q]') !== null && "
                "document.querySelectorAll('h1').length === 1 && document.title.length > 0")
            self.assertTrue(labelled, page)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    passed = result.testsRun - failed - len(result.skipped)
    print("html: %d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or result.testsRun == 0 else 0)
