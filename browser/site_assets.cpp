#include "browser/site_assets.h"

namespace velm::browser {

const std::string_view kSiteStyle = R"css(:root {
  color-scheme: light dark;
  --bg: #fdfdfb; --fg: #1d1d1f; --muted: #5c5c66; --rule: #d9d9de; --link: #0b4fa8; --mark: #fff2a8;
  --code-bg: #f3f4f7; --k: #1a3fb3; --c: #2e6b34; --s: #9a4d00; --n: #a3206f;
}
@media (prefers-color-scheme: dark) {
  :root {
    --bg: #16171b; --fg: #e6e6ea; --muted: #a0a0ab; --rule: #3a3b42; --link: #8ab8ff; --mark: #5a4b00;
    --code-bg: #1f2127; --k: #9fb8ff; --c: #8fd18f; --s: #f2b36b; --n: #ef93cf;
  }
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body {
  margin: 0 auto; max-width: 72rem; padding: 0 1rem 2rem; background: var(--bg); color: var(--fg);
  font: 1rem/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
}
a { color: var(--link); }
a:focus-visible, button:focus-visible, input:focus-visible, pre:focus-visible {
  outline: 3px solid var(--link); outline-offset: 2px;
}
.skip { position: absolute; left: -999rem; }
.skip:focus { left: 1rem; top: .5rem; background: var(--bg); padding: .25rem .5rem; }
header.top {
  display: flex; flex-wrap: wrap; gap: .5rem 1.5rem; align-items: center; justify-content: space-between;
  border-bottom: 1px solid var(--rule); padding: .75rem 0;
}
.crumbs { overflow-wrap: anywhere; }
form.search { display: flex; flex-wrap: wrap; gap: .4rem; align-items: center; flex: 1 1 22rem; max-width: 34rem; }
form.search label { font-weight: 600; }
form.search input { flex: 1 1 12rem; min-width: 0; font: inherit; padding: .3rem .5rem; }
form.search button, th button, #results button { font: inherit; }
h1 { font-size: 1.5rem; margin: 1.25rem 0 .5rem; overflow-wrap: anywhere; }
h2 { font-size: 1.15rem; margin: 1.25rem 0 .5rem; }
.state { color: #b3261e; }
.none { color: var(--muted); }
.wide { overflow-x: auto; }
table.list { border-collapse: collapse; width: 100%; }
table.list caption { text-align: left; font-weight: 600; padding: .25rem 0; }
table.list th, table.list td { text-align: left; padding: .3rem .6rem; border-bottom: 1px solid var(--rule); vertical-align: top; }
table.list .num { text-align: right; font-variant-numeric: tabular-nums; }
th button { border: 0; background: none; color: var(--link); cursor: pointer; padding: 0; font-weight: 600; }
th[aria-sort="ascending"] button::after { content: " \25B2"; }
th[aria-sort="descending"] button::after { content: " \25BC"; }
tr.damaged td { color: var(--muted); }
nav.pager { display: flex; flex-wrap: wrap; gap: .5rem 1.5rem; margin: .5rem 0; }
dl.fields { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem; margin: 0; }
dl.fields dt { font-weight: 600; }
dl.fields dd { margin: 0; overflow-wrap: anywhere; }
pre.code {
  background: var(--code-bg); padding: .5rem .75rem .5rem 0; overflow-x: auto; line-height: 1.35;
  font: .9rem/1.35 "DejaVu Sans Mono", "Cascadia Mono", Consolas, Menlo, monospace; tab-size: 8;
}
pre.code > a {
  display: inline-block; cursor: pointer; width: 5.5ch; margin-right: 1.5ch; padding-right: .5ch; text-align: right;
  color: var(--muted); text-decoration: none; user-select: none; border-right: 1px solid var(--rule);
  scroll-margin-top: 30vh;
}
pre.code > a:target { background: var(--mark); color: var(--fg); font-weight: 700; }
.code .k { color: var(--k); font-weight: 700; }
.code .c { color: var(--c); font-style: italic; }
.code .s { color: var(--s); }
.code .n { color: var(--n); }
#results { border: 1px solid var(--rule); padding: 0 1rem 1rem; margin: 1rem 0; }
#results ol { padding-left: 1.5rem; }
#results li { margin: .2rem 0; overflow-wrap: anywhere; }
#results .where { color: var(--muted); }
footer { margin-top: 2rem; color: var(--muted); font-size: .9rem; }
kbd { font: .85rem monospace; border: 1px solid var(--rule); border-radius: 3px; padding: 0 .25rem; }
@media (max-width: 40rem) {
  body { padding: 0 .5rem 1rem; }
  dl.fields { grid-template-columns: 1fr; }
  dl.fields dd { margin-bottom: .3rem; }
  pre.code { font-size: .8rem; }
  pre.code > a { width: 4.5ch; margin-right: 1ch; }
}
@media print {
  :root { color-scheme: light; --bg: #fff; --fg: #000; --muted: #444; --code-bg: #fff; --k: #000; --c: #333; --s: #000; --n: #000; }
  header.top, footer, nav.pager, #results, .skip, p.download, th button::after { display: none !important; }
  body { max-width: none; padding: 0; font-size: 10pt; }
  a { color: inherit; text-decoration: none; }
  pre.code { white-space: pre-wrap; overflow: visible; border: 0; font-size: 8.5pt; }
  th button { color: inherit; }
  tr { break-inside: avoid; }
}
)css";

const std::string_view kSiteScript = R"js("use strict";
(function () {
  var root = document.body.getAttribute("data-root") || "";

  // --- Sorting the lists of snippets by a column ---
  function cellKey(cell, type) {
    if (type === "num") return parseFloat(cell.textContent) || 0;
    if (type === "key") return cell.getAttribute("data-key") || "";
    return cell.textContent.toUpperCase();
  }
  Array.prototype.forEach.call(document.querySelectorAll("table.sortable"), function (table) {
    var heads = table.tHead.rows[0].cells;
    Array.prototype.forEach.call(heads, function (th, column) {
      var button = th.querySelector("button");
      if (!button) return;
      button.addEventListener("click", function () {
        var type = button.getAttribute("data-type");
        var descending = th.getAttribute("aria-sort") === "ascending";
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows).map(function (row, i) {
          return { row: row, key: cellKey(row.cells[column], type), at: i };
        });
        rows.sort(function (a, b) {
          var order = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
          if (descending) order = -order;
          return order || a.at - b.at;
        });
        rows.forEach(function (r) { body.appendChild(r.row); });
        Array.prototype.forEach.call(heads, function (h) { h.removeAttribute("aria-sort"); });
        th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      });
    });
  });

  // --- A click on a line's number makes it the target, for a link to it ---
  Array.prototype.forEach.call(document.querySelectorAll("pre.code"), function (pre) {
    pre.addEventListener("click", function (e) {
      var a = e.target;
      if (a.parentNode === pre && a.tagName === "A" && a.id) location.hash = a.id;
    });
  });

  // --- Keys: / searches, n and p go to the next and previous snippet, u up ---
  var form = document.querySelector("form.search");
  var input = document.getElementById("q");
  document.addEventListener("keydown", function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return;
    var t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) {
      if (e.key === "Escape") t.blur();
      return;
    }
    var rel = { n: "next", p: "prev", u: "up" }[e.key];
    if (e.key === "/" && input) {
      e.preventDefault();
      input.focus();
      input.select();
    } else if (rel) {
      var link = document.querySelector("link[rel=" + rel + "]") || document.querySelector("a[rel=" + rel + "]");
      if (link) {
        e.preventDefault();
        location.href = link.href;
      }
    }
  });

  // --- The search through the library ---
  if (!form || !input) return;
  form.hidden = false;
  var results = document.getElementById("results");
  var data = null, starts = null, waiting = [];

  window.vlmSearchData = function (d) {
    data = d;
    starts = [0];
    for (var i = d.words.indexOf("\n"); i >= 0 && i + 1 < d.words.length; i = d.words.indexOf("\n", i + 1)) {
      starts.push(i + 1);
    }
    var queued = waiting;
    waiting = [];
    queued.forEach(function (f) { f(); });
  };
  function withData(then) {
    if (data) return then();
    waiting.push(then);
    if (waiting.length > 1) return;
    var script = document.createElement("script");
    script.src = root + "search.js";
    script.onerror = function () { show(function (box) { note(box, "The search's data (search.js) is missing."); }); };
    document.head.appendChild(script);
  }

  var DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVabcdefghijklmnopqrstuvwxyz-_WXYZ";
  // The snippets (library numbers) of a word with the first line it is on.
  function postings(word, into) {
    var text = data.postings[word], snippet = 0, start = true, value = 0, pair = [];
    for (var i = 0; i < text.length; i++) {
      var d = DIGITS.indexOf(text.charAt(i));
      value = value * 32 + (d & 31);
      if (d >= 32) continue;
      pair.push(value);
      value = 0;
      if (pair.length === 2) {
        snippet = start ? pair[0] : snippet + pair[0];
        start = false;
        var line = pair[1];
        if (!into.has(snippet) || into.get(snippet) > line) into.set(snippet, line);
        pair = [];
      }
    }
  }
  function lowerAscii(s) { return s.replace(/[A-Z]+/g, function (m) { return m.toLowerCase(); }); }
  // The words of every text that hold a term.
  function wordsHolding(term) {
    var found = [], words = data.words, last = -1;
    for (var at = words.indexOf(term); at >= 0; at = words.indexOf(term, at + 1)) {
      var lo = 0, hi = starts.length - 1;
      while (lo < hi) {
        var mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= at) lo = mid; else hi = mid - 1;
      }
      if (lo !== last) found.push(lo);
      last = lo;
    }
    return found;
  }
  var LIMIT = 200;
  function search(query) {
    var lowered = lowerAscii(query.trim());
    var terms = lowered.split(/[^0-9a-z_\u0080-\uffff]+/).filter(function (t) { return t.length > 0; });
    var fieldHits = [], textHits = [];
    if (!terms.length) return { fields: fieldHits, text: textHits, terms: terms };
    data.snippets.forEach(function (s, id) {
      var fields = lowerAscii(s[2] + " " + s[3] + " " + s[4] + " " + s[5]);
      if (fields.indexOf(lowered) >= 0 || terms.every(function (t) { return fields.indexOf(t) >= 0; })) {
        fieldHits.push({ id: id, line: 0 });
      }
    });
    var found = null;
    terms.forEach(function (term, n) {
      var lines = new Map();
      wordsHolding(term.slice(0, 32)).forEach(function (w) { postings(w, lines); });
      if (n === 0) { found = lines; return; }
      found.forEach(function (line, id) { if (!lines.has(id)) found.delete(id); });
    });
    Array.from(found.keys()).sort(function (a, b) { return a - b; }).forEach(function (id) {
      textHits.push({ id: id, line: found.get(id) });
    });
    return { fields: fieldHits, text: textHits, terms: terms };
  }

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function note(box, text) { box.appendChild(el("p", text)); }
  function show(fill) {
    results.textContent = "";
    fill(results);
    var close = el("button", "Close the results");
    close.type = "button";
    close.addEventListener("click", function () { results.hidden = true; input.focus(); });
    results.appendChild(close);
    results.hidden = false;
  }
  function pad(n, width) { var s = String(n); while (s.length < width) s = "0" + s; return s; }
  function list(box, title, hits) {
    if (!hits.length) return;
    box.appendChild(el("h3", title + " (" + hits.length + ")"));
    var ol = el("ol");
    hits.slice(0, LIMIT).forEach(function (hit) {
      var s = data.snippets[hit.id], topic = data.topics[s[0]];
      var li = el("li");
      var a = el("a", topic[1] + " \u203A " + (s[2] || "No. " + s[1]) + (hit.line ? ", line " + hit.line : ""));
      a.href = root + topic[0] + "/" + pad(s[1], topic[2]) + ".html" + (hit.line ? "#L" + hit.line : "");
      li.appendChild(a);
      li.appendChild(document.createTextNode(" "));
      li.appendChild(el("span", s[3] + (s[4] ? " \u2014 " + s[4] : ""), "where"));
      ol.appendChild(li);
    });
    box.appendChild(ol);
    if (hits.length > LIMIT) note(box, (hits.length - LIMIT) + " more not shown: add a word to narrow the search.");
  }
  form.addEventListener("submit", function (e) {
    e.preventDefault();
    var query = input.value;
    if (!query.trim()) return;
    show(function (box) { note(box, "Searching\u2026"); });
    withData(function () {
      var found = search(query);
      show(function (box) {
        var count = found.fields.length + found.text.length;
        var heading = el("h2", count ? "Found for \u201C" + query + "\u201D" : "Nothing found for \u201C" + query + "\u201D");
        heading.tabIndex = -1;
        box.appendChild(heading);
        list(box, "In the subject, author or keywords", found.fields);
        list(box, "In the text", found.text);
      });
      var first = results.querySelector("h2");
      if (first) first.focus();
    });
  });
})();
)js";

}  // namespace velm::browser
