#!/usr/bin/python3
"""mivo-report on recorded documents: one run with every kind of measurement,
two runs whose verdicts must be mivo-compare's, six hosts of which one is
slow. The HTML is read with html.parser; with --browser it is also opened in
headless Chromium (installed through scripts/deps.sh), which must render every
plot, colour the verdicts, sort the fleet table on a click, report no error and
load nothing, and screenshots are taken (exit 77 when Chromium cannot run)."""
import copy
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
REPORT = os.path.join(REPO, "scripts", "mivo-report")
COMPARE = os.path.join(REPO, "scripts", "mivo-compare")
TESTDATA = os.path.join(HERE, "testdata")
EVERY_KIND = os.path.join(TESTDATA, "result_every_kind.json")
FLEET_DIR = os.path.join(TESTDATA, "report_fleet")
HOSTS = [f"node-0{i}" for i in range(1, 7)]
SLOW = "node-04"
NOISY = "node-07"
CSP = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:"

sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "scripts"))
import mivo_figures  # noqa: E402
from mivo_compare_test import scale  # noqa: E402


class Page(html.parser.HTMLParser):
    """The parts of a report the tests read: elements by tag with their
    attributes and text, and the cells of every table row."""

    def __init__(self, text):
        super().__init__()
        self.elements, self.open, self.rows = [], [], []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        element = {"tag": tag, "attrs": dict(attrs), "text": "",
                   "in": [e["tag"] + "." + e["attrs"].get("class", "") for e in self.open]}
        self.elements.append(element)
        if tag == "tr":
            self.rows.append({"attrs": element["attrs"], "cells": [],
                              "table": next(e["attrs"].get("class", "") for e in
                                            reversed(self.open) if e["tag"] == "table")})
        if tag in ("td", "th"):
            self.rows[-1]["cells"].append(element)
        if tag not in ("meta", "br", "img", "path", "use", "rect", "circle", "stop"):
            self.open.append(element)

    def handle_endtag(self, tag):
        while self.open:
            if self.open.pop()["tag"] == tag:
                break

    def handle_data(self, data):
        for element in self.open:
            element["text"] += data

    def all(self, tag, cls=None):
        return [e for e in self.elements if e["tag"] == tag and
                (cls is None or cls in e["attrs"].get("class", "").split())]

    def table_rows(self, cls):
        return [r for r in self.rows if cls in r["table"].split() and r["cells"]
                and r["cells"][0]["tag"] == "td"]


def write(directory, name, document):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        json.dump(document, f)
    return path


def report(*paths, extra=()):
    out = os.path.join(os.path.dirname(paths[0]) if paths else ".", "report.html")
    done = subprocess.run([sys.executable, REPORT, *paths, "-o", out, *extra],
                          capture_output=True, text=True)
    return done, out


def load(path):
    with open(path) as f:
        return json.load(f)


class Reports(unittest.TestCase):
    """The three reports, written once into a temporary directory."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.paths = {}
        base = load(EVERY_KIND)
        # Latency 10 % slower, bandwidth 10 % faster, the sweep 2 % slower.
        new = scale(scale(scale(copy.deepcopy(base), 1.1, kind="latency"), 1.1, kind="bandwidth"),
                    1.02, kind="sweep")
        # The loaded-latency run shared its processors: neither better nor worse.
        for f in new["figures"]:
            if f["key"]["kind"] == "loaded_latency":
                f["disturbed"] = True
        disturbed = copy.deepcopy(base)
        record = disturbed["measurements"][1]
        record["disturbance"] = {
            "wall_ns": 5000000000, "run_ns": 4100000000, "wait_ns": 880000000,
            "off_cpu_pct": 18.0, "involuntary_switches": 412, "migrations": 0,
            "counter_gaps": 37, "gap_pct": 0.4, "others_runnable": 2, "lost_pct": 18.0,
            "bound_pct": 2.0, "disturbed": True, "windows_dropped": 0, "windows_repeated": 0,
            "causes": [{"cpu": 1, "pid": 1234, "comm": "stress", "mivo": False}]}
        for f in disturbed["figures"]:
            if f["measurement"] == "latency of memory #0 (burst, sequential)":
                f["disturbed"] = True
        for name, docs in (("one", [base]), ("two", [base, new]), ("disturbed", [disturbed])):
            os.mkdir(os.path.join(d, name))
            paths = [write(os.path.join(d, name), f"{name}{i}.json", doc)
                     for i, doc in enumerate(docs)]
            cls.paths[name] = (paths, report(*paths))
        os.mkdir(os.path.join(d, "fleet"))
        hosts = [shutil.copy(os.path.join(FLEET_DIR, f"{h}.json"), os.path.join(d, "fleet"))
                 for h in HOSTS]
        # A seventh host whose latency run was disturbed and reads slower still.
        quiet = load(os.path.join(FLEET_DIR, "node-02.json"))
        quiet["host"]["hostname"] = NOISY
        for f in quiet["figures"]:
            if f["key"]["kind"] == "latency":
                f["disturbed"] = True
        hosts.append(write(os.path.join(d, "fleet"), f"{NOISY}.json",
                           scale(quiet, 1.6, kind="latency")))
        cls.paths["fleet"] = (hosts, report(*hosts))
        cls.pages = {}
        for name, (_, (done, out)) in cls.paths.items():
            assert done.returncode == 0, (name, done.stderr)
            with open(out) as f:
                cls.pages[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def page(self, name):
        return Page(self.pages[name])

    def test_nothing_leaves_the_file(self):
        for name, text in self.pages.items():
            page = Page(text)
            self.assertIsNone(re.search(r"https?://", text), name)
            self.assertEqual([m["attrs"].get("content") for m in page.all("meta")
                              if m["attrs"].get("http-equiv") == "Content-Security-Policy"],
                             [CSP], name)
            self.assertEqual(page.all("link") + [e for e in page.elements if "src" in e["attrs"]],
                             [], name)

    def test_one_run_has_every_plot_and_every_figure(self):
        page = self.page("one")
        # Two latency distributions; one each of bandwidth, loaded latency,
        # sweep, bandwidth sweep (its latency sweep beside it), core-to-core,
        # scaling, interleave sweep and the matrix.
        self.assertEqual(len([s for s in page.all("svg") if "figure." in s["in"]]), 10)
        kinds = [h["attrs"]["id"] for h in page.all("h2") if "id" in h["attrs"]]
        self.assertEqual(kinds, [f"kind-{k}" for k in (
            "latency", "bandwidth", "loaded_latency", "sweep", "bandwidth_sweep", "c2c",
            "scaling", "interleave_sweep", "protocol_analyzer", "matrix")])
        # Every figure of the list once, with its value and unit as a reader takes them.
        figures = load(EVERY_KIND)["figures"]
        rows = page.table_rows("figures")
        self.assertEqual(len(rows), len(figures))
        shown = sorted(r["cells"][-1]["attrs"]["data-value"] for r in rows)
        self.assertEqual(shown, sorted(repr(f["value"]) for f in figures))
        for row in rows:
            value = float(row["cells"][-1]["attrs"]["data-value"])
            self.assertIn(row["cells"][-1]["text"], (mivo_figures.value_text(value, "ns"),
                                                     mivo_figures.value_text(value, "MB/s")))
        # The run conditions at both ends, a changed one marked.
        conditions = {r["cells"][0]["text"]: (r["cells"][1]["text"], r["cells"][2]["text"],
                                              r["attrs"].get("class"))
                      for r in page.table_rows("conditions")}
        self.assertEqual(conditions["load average"], ("0.05", "1.02", "changed"))
        self.assertEqual(conditions["frequency governors"][2], None)
        self.assertNotIn("Disturbance", self.pages["one"])

    def test_figures_come_first(self):
        page = self.page("one")
        # The headline table, then the kinds, then the run's facts and conditions.
        order = [e["attrs"].get("class") or e["attrs"].get("id") for e in page.elements
                 if e["tag"] == "table" or (e["tag"] == "h2" and "id" in e["attrs"])]
        self.assertEqual(order[0], "headline")
        self.assertLess(order.index("kind-latency"), order.index("facts"))
        self.assertLess(order.index("facts"), order.index("conditions"))
        rows = {(r["cells"][0]["text"], r["cells"][1]["text"]): r["cells"][2]["text"]
                for r in page.table_rows("headline")}
        figures = load(EVERY_KIND)["figures"]
        # A latency record's headline figures, and the range of a sweep's points.
        latency = [f for f in figures if f["key"]["kind"] == "latency"][0]
        self.assertEqual(rows[(latency["measurement"], "average_ns")],
                         mivo_figures.value_text(latency["value"], "ns"))
        self.assertNotIn((latency["measurement"], "p999_ns"), rows)
        sweep = [f["value"] for f in figures
                 if f["key"]["kind"] == "sweep" and f["figure"] == "average_ns"]
        self.assertEqual(rows[("sweep of memory #0 (burst)", "average_ns")],
                         f"{mivo_figures.value_text(min(sweep))} to "
                         f"{mivo_figures.value_text(max(sweep), 'ns')}")
        # A matrix's cells are named for the matrix and what they measured.
        matrix = [f for f in figures if f["key"]["kind"] == "matrix"][0]
        self.assertIn((f"matrix: {matrix['measurement']}", matrix["figure"]), rows)
        facts = {r["cells"][0]["text"]: r["cells"][1]["text"] for r in page.table_rows("facts")}
        host = load(EVERY_KIND)["host"]
        self.assertEqual(facts["processor"], mivo_figures.processor_text(host["cpu"]))

    def test_disturbance_is_shown_where_records_carry_it(self):
        page = self.page("disturbed")
        self.assertEqual([e["tag"] for e in page.elements if "details.disturbance" in e["in"]
                          and e["tag"] in ("summary", "table")], ["summary", "table"])
        self.assertIn("1 of 1 measurement disturbed", page.all("summary")[0]["text"])
        rows = page.table_rows("disturbance")
        self.assertEqual(len(rows), 1)
        cells = [c["text"] for c in rows[0]["cells"]]
        self.assertEqual(cells[0], "latency of memory #0 (burst, sequential)")
        self.assertEqual(cells[1:9], ["18.0", "18.0", "0.4", "412", "0", "2", "0", "0"])
        self.assertEqual(cells[9:], ["yes", 'pid 1234 "stress" on processor 1'])
        self.assertEqual(rows[0]["attrs"]["class"], "disturbed")
        marked = [r for r in page.table_rows("figures") if r["attrs"].get("class") == "disturbed"]
        self.assertEqual(len(marked), 4)

    def test_two_runs_carry_the_verdicts_of_mivo_compare(self):
        (base, new), _ = self.paths["two"]
        out = os.path.join(self.dir.name, "two", "compare.json")
        subprocess.run([sys.executable, COMPARE, base, new, "--json", out], capture_output=True)
        columns = mivo_figures.COLUMNS[1:-1]
        # Sizes as a reader takes them in.
        shown = {c: str for c in columns}
        shown["size"] = mivo_figures.size_text
        expected = {" ".join([f["kind"]] + [f"{c}={shown[c](f[c])}" for c in columns if f[c]] +
                             [f["figure"]]): f["verdict"] for f in load(out)["figures"]}
        page = self.page("two")
        got = {}
        for row in page.table_rows("comparison"):
            cell = row["cells"][4]
            word = cell["attrs"]["data-verdict"]
            self.assertIn(f"verdict-{word}", cell["attrs"]["class"].split())
            self.assertTrue(cell["text"].startswith(word))
            got[row["cells"][0]["text"]] = word
        self.assertEqual(got, expected)
        counts = {w: list(got.values()).count(w) for w in set(got.values())}
        self.assertGreater(counts["worse"], 0)
        self.assertGreater(counts["better"], 0)
        self.assertGreater(counts["same"], 0)
        for text, word in got.items():
            if text.startswith("latency "):
                self.assertEqual(word, "worse", text)
            if text.startswith("loaded_latency "):
                self.assertEqual(word, "disturbed", text)
            if text.startswith("sweep "):
                self.assertEqual(word, "same", text)
        summary = page.all("p", "summary")[0]["text"]
        self.assertIn(f"{counts['worse']} worse", summary)

    def test_two_runs_say_first_what_fails_the_gate(self):
        base = load(EVERY_KIND)
        cut = copy.deepcopy(base)
        cut["complete"] = False
        cut["figures"] = cut["figures"][:4]
        unlike = copy.deepcopy(base)
        for f in unlike["figures"]:
            f["key"]["page_size"] = "1g"
        with tempfile.TemporaryDirectory() as d:
            for new, said in ((cut, "is from an interrupted run"),
                              (unlike, "no figure in common: the first figure of")):
                done, out = report(write(d, "base.json", base), write(d, "new.json", new))
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out) as f:
                    page = Page(f.read())
                first = page.all("p", "verdict-worse")[0]["text"]
                self.assertIn(said, first)
                # Before the table of figures.
                self.assertLess(page.elements.index(page.all("p", "verdict-worse")[0]),
                                page.elements.index(page.all("table", "comparison")[0]))

    def test_fleet_marks_the_slow_host_in_one_row_per_host(self):
        page = self.page("fleet")
        rows = page.table_rows("fleet")
        self.assertEqual([r["cells"][0]["text"] for r in rows], HOSTS + [NOISY])
        for row in rows:
            host = row["cells"][0]["text"]
            marks = [(c["attrs"].get("class", "").split() + [""])[1] for c in row["cells"][3:]]
            # Bandwidth, then the four latency figures.
            self.assertEqual(marks, [""] + 4 * ["outlier" if host == SLOW else
                                                "disturbed" if host == NOISY else ""], host)
            self.assertEqual(row["attrs"].get("class"), "flagged" if host == SLOW else None)
            self.assertEqual(row["cells"][1]["text"], "4" if host == SLOW else "0")
        # The disturbed host's latency stays out of the medians: six hosts remain.
        medians = {r["cells"][0]["text"].split()[-1]: (r["cells"][1]["text"], r["cells"][3]["text"])
                   for r in page.table_rows("fleet-figures")}
        self.assertEqual(medians["average_ns"], ("99.90 ns", "6 of 7, 1 disturbed left out"))
        self.assertEqual(medians["average_mbps"][1], "7 of 7")
        headers = [h for h in page.all("th") if "data-sort" in h["attrs"]]
        self.assertEqual(len(headers), 3 + 5)
        self.assertIn("Flagged: node-04 (4 figures)", page.all("p", "summary")[0]["text"])

    def test_unusable_input_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.json")
            with open(bad, "w") as f:
                f.write('{"schema": "mivo-result/1", "figures": [')
            done, out = report(bad)
            self.assertEqual(done.returncode, 2)
            self.assertIn("bad.json: not valid JSON", done.stderr)
            self.assertEqual(os.listdir(d), ["bad.json"])


class Words(unittest.TestCase):
    """Figures, sizes, the processor and the hosts as the report writes them."""

    def test_numbers_sizes_and_processors(self):
        # (function, argument(s), text)
        cases = (
            (mivo_figures.value_text, (5.982924904366405, "%"), "5.98 %"),
            (mivo_figures.value_text, (129125.5712, "MB/s"), "129,126 MB/s"),
            (mivo_figures.value_text, (338.114, "ns"), "338.11 ns"),
            (mivo_figures.value_text, (1.26, "ns"), "1.26 ns"),
            (mivo_figures.value_text, (20000, ""), "20,000"),
            (mivo_figures.value_text, (None, "ns"), ""),
            # A percentile below its counter's step reads as mivo prints it.
            (mivo_figures.value_text, (0.0, "ns", 10.015), "<10 ns"),
            (mivo_figures.value_text, (24.5, "ns", 10.015), "24.50 ns"),
            (mivo_figures.value_text, (0.4, "ns", 0.5), "0.40 ns"),
            (mivo_figures.size_text, ("4096",), "4 KiB"),
            (mivo_figures.size_text, (1572864,), "1.5 MiB"),
            (mivo_figures.size_text, ("2147483648",), "2 GiB"),
            (mivo_figures.size_text, ("94906240",), "90.51 MiB"),
            (mivo_figures.size_text, (512,), "512 B"),
            (mivo_figures.processor_text, ({"vendor": "amd", "model": 2, "stepping": 1,
                                            "model_name": "AMD EPYC 9654 96-Core Processor"},),
             "AMD EPYC 9654 96-Core Processor"),
            # An older document has the numbers only, named.
            (mivo_figures.processor_text, ({"vendor": "amd", "model": 2, "stepping": 1},),
             "amd model 2 stepping 1"),
        )
        for function, arguments, text in cases:
            self.assertEqual(function(*arguments), text, arguments)

    def test_hosts_are_counted_by_name(self):
        with tempfile.TemporaryDirectory() as d:
            one = load(os.path.join(FLEET_DIR, "node-01.json"))
            paths = [write(d, f"run{i}.json", one) for i in range(4)]
            done, out = report(*paths)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out) as f:
                page = Page(f.read())
            self.assertEqual(page.all("h1")[0]["text"], "mivo: 4 documents of 1 host")
            self.assertEqual(page.all("title")[0]["text"], "mivo: 4 documents of 1 host")


# Runs in the page before its own script: every error, console error and
# refused load lands in a list, and after the load event the page's facts
# are written into the DOM for --dump-dom to carry out.
SELF_CHECK = """<script>
var selfErrors = [];
window.addEventListener("error", function (ev) { selfErrors.push("error: " + ev.message); });
document.addEventListener("securitypolicyviolation", function (ev) {
  selfErrors.push("refused: " + ev.blockedURI + " by " + ev.violatedDirective); });
var consoleError = console.error;
console.error = function () { selfErrors.push("console: " + Array.prototype.join.call(arguments, " "));
  consoleError.apply(console, arguments); };
window.addEventListener("load", function () {
  var result = {errors: selfErrors, svgs: [], verdicts: {}, sorts: []};
  document.querySelectorAll("figure svg").forEach(function (s) {
    var r = s.getBoundingClientRect(); result.svgs.push([r.width, r.height]); });
  document.querySelectorAll("td.verdict").forEach(function (td) {
    result.verdicts[td.getAttribute("data-verdict")] = getComputedStyle(td).backgroundColor; });
  var table = document.querySelector("table.fleet");
  if (table) {
    var th = table.querySelectorAll("th")[SORT_COLUMN];
    for (var i = 0; i < 2; i++) {
      th.click();
      result.sorts.push(Array.prototype.map.call(table.tBodies[0].rows,
                                                 function (r) { return r.cells[0].textContent; }));
    }
  }
  var out = document.createElement("pre");
  out.id = "selfcheck";
  out.textContent = JSON.stringify(result);
  document.body.appendChild(out);
});
</script>"""


class Browser(Reports):
    """The reports in headless Chromium."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.profile = os.path.join(cls.dir.name, "browser")
        os.mkdir(cls.profile)

    def chromium(self, url, *args):
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--enable-logging=stderr", "--v=0",
                 f"--user-data-dir={tempfile.mkdtemp(dir=self.profile)}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        # Its own home, so that nothing of the browser's lands outside the test's directory.
        env = dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=self.profile,
                   XDG_CACHE_HOME=self.profile)
        return subprocess.run(["chromium", *flags, *args, url], capture_output=True, text=True,
                              timeout=120, env=env, cwd=self.profile)

    def open(self, name, sort_column=0):
        """(the self-check's result, Chromium's log) of the named report."""
        _, (_, out) = self.paths[name]
        checked = out.replace(".html", ".checked.html")
        with open(checked, "w") as f:
            f.write(self.pages[name].replace("</title>", "</title>" + SELF_CHECK.replace(
                "SORT_COLUMN", str(sort_column)), 1))
        done = self.chromium("file://" + checked, "--dump-dom", "--virtual-time-budget=5000")
        found = re.search(r'<pre id="selfcheck">(.*?)</pre>', done.stdout, re.S)
        self.assertIsNotNone(found, done.stderr[-3000:])
        result = json.loads(html.unescape(found.group(1)))
        return result, done.stderr

    def assert_clean(self, name, result, log):
        self.assertEqual(result["errors"], [], name)
        console = [line for line in log.splitlines() if "CONSOLE" in line or "Uncaught" in line
                   or "Refused to" in line]
        self.assertEqual(console, [], name)

    def test_one_run_renders_every_plot(self):
        result, log = self.open("one")
        self.assert_clean("one", result, log)
        self.assertEqual(len(result["svgs"]), 10)
        for width, height in result["svgs"]:
            self.assertGreater(width, 200)
            self.assertGreater(height, 150)

    def test_verdicts_are_coloured(self):
        result, log = self.open("two")
        self.assert_clean("two", result, log)
        colours = result["verdicts"]
        self.assertEqual(set(colours), {"worse", "better", "disturbed", "same"})
        self.assertEqual(colours["worse"], "rgb(251, 217, 214)")
        self.assertEqual(colours["better"], "rgb(215, 240, 218)")
        self.assertEqual(len(set(colours.values())), 4)

    def test_a_click_sorts_the_hosts(self):
        page = self.page("fleet")
        heads = [h["text"] for h in page.all("th") if "data-sort" in h["attrs"]]
        column = next(i for i, h in enumerate(heads) if h.startswith("latency average_ns"))
        result, log = self.open("fleet", column)
        self.assert_clean("fleet", result, log)
        # average_ns of the fixtures: 99.8, 100.2, 99.5, 134.73, 100.0, 99.3;
        # the disturbed host 1.6 * 100.2 = 160.32.
        ascending = ["node-06", "node-03", "node-01", "node-05", "node-02", "node-04", NOISY]
        self.assertEqual(result["sorts"], [ascending, ascending[::-1]])

    def test_screenshots(self):
        for name in ("one", "two", "fleet"):
            _, (_, out) = self.paths[name]
            png = os.path.join(self.dir.name, f"{name}.png")
            done = self.chromium("file://" + out, f"--screenshot={png}", "--window-size=1200,900")
            self.assertTrue(os.path.exists(png), done.stderr[-3000:])
            with open(png, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", header[16:24]), (1200, 900))
            keep = os.environ.get("MIVO_REPORT_SCREENSHOTS")
            if keep:
                shutil.copy(png, keep)


def browser_missing():
    """Why Chromium cannot run here, or None."""
    done = subprocess.run(["bash", os.path.join(REPO, "scripts", "deps.sh"), "chromium"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return "the package chromium cannot be installed"
    if shutil.which("chromium") is None:
        return "chromium is not available"
    return None


if __name__ == "__main__":
    if "--browser" in sys.argv:
        sys.argv.remove("--browser")
        reason = browser_missing()
        if reason:
            print(f"skipped: {reason}")
            sys.exit(77)
        suite = unittest.defaultTestLoader.loadTestsFromNames(
            [f"Browser.{n}" for n in unittest.defaultTestLoader.getTestCaseNames(Browser)
             if n not in unittest.defaultTestLoader.getTestCaseNames(Reports)], sys.modules[__name__])
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    unittest.main(defaultTest=["Reports", "Words"])
