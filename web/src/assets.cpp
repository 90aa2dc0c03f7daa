// assets.cpp: the texts of the page. Frames are the scripts of gnuplot's canvas terminal, run
// with gnuplot's own canvas and mouse scripts (coordinates, toggling curves), or its SVG
// documents, shown inline so that their mouse script works on them.
#include "assets.h"

namespace kurvana::web::assets {

// Opens the list page and stops inside an open tbody, so the text is complete only once the rows
// and then kIndexTail follow it. A row has to supply its cells in the order of the header:
// instance, ports, state, frames drawn. A cell of class n is right-aligned by kStyle, which suits
// a count. Unlike kPage, this text holds no @...@ marks, so nothing in it has to be replaced
// before it is sent. The header element and the stylesheet are shared with kPage, so a change of
// style there shows on both pages.
const char* const kIndexHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Kurvana live view</title>
<link rel="stylesheet" href="/static/live.css"></head>
<body class="index"><header><b>Kurvana</b> live view</header>
<table><thead><tr><th>instance</th><th>ports</th><th>state</th><th>frames drawn</th></tr></thead>
<tbody>
)";

// Closes, innermost first, exactly what kIndexHead leaves open: tbody, table, body and html. An
// element that is newly left open in the head needs its closing tag here as well. With no rows
// between them the two texts still form a whole page, a table that has only its header row.
const char* const kIndexTail = R"(</tbody></table></body></html>
)";

// The marks @NAME@, @FRAME@, @PICTURE@ and @SCRIPT@ are to be replaced before the page is sent.
// @NAME@ stands in element text and in a quoted attribute, so its replacement must be escaped for
// both; kScript reads it back from data-instance to build the address of the event stream. The
// order of the scripts matters: gnuplot's come first, then @SCRIPT@, and live.js last, because it
// looks for window.gnuplot and window.kurvana_frame as soon as it runs. The body starts out stale,
// so a page whose script never runs does not pass for live, and the mouse table stays hidden until
// adopt() creates a canvas.
const char* const kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>@NAME@ - Kurvana</title>
<link rel="stylesheet" href="/static/gnuplot/gnuplot_mouse.css">
<link rel="stylesheet" href="/static/live.css"></head>
<body class="stale"><header><a href="/">Kurvana</a> / <b>@NAME@</b>
<span class="counter">frame <span id="frames">@FRAME@</span></span>
<span id="status">waiting for the first frame</span></header>
<div id="plot"><main id="view" data-instance="@NAME@">@PICTURE@</main>
<aside id="mouse" hidden><table>
<tr><td>x</td><td><span id="kurvana_frame_x"></span></td></tr>
<tr><td>y</td><td><span id="kurvana_frame_y"></span></td></tr>
<tr><td>x2</td><td><span id="kurvana_frame_x2"></span></td></tr>
<tr><td>y2</td><td><span id="kurvana_frame_y2"></span></td></tr>
</table><div id="curves"></div></aside></div>
<script src="/static/gnuplot/canvastext.js"></script>
<script src="/static/gnuplot/gnuplot_common.js"></script>
<script src="/static/gnuplot/gnuplot_mouse.js"></script>
@SCRIPT@<script src="/static/live.js"></script></body></html>
)";

// A frame event stores its text in waiting, and paint() hands it to showSvg() if it begins with
// '<', else to showCanvas(). The handler tests waiting before setting it, so a burst schedules one
// paint: if frames 7, 8 and 9 arrive before it, 7 schedules it and 9 is drawn. While busy is set,
// done() schedules the next paint instead. Each path through the show functions must therefore
// call then() once; a missed call would leave busy set and freeze the picture. adopt() compares
// function objects, so a script that defines no new kurvana_frame leaves the old picture in place.
const char* const kScript = R"JS('use strict';
// Shows the newest frame of one instance. Each frame pushed replaces the plot, at most once per
// paint of the browser (a frame that comes meanwhile replaces the one waiting): the page never
// falls behind. A frame is either the script of gnuplot's canvas terminal, a function
// kurvana_frame() that draws on <canvas id="kurvana_frame">, or an SVG document.
(function () {
  const view = document.getElementById('view');
  const name = view.dataset.instance;
  const counter = document.getElementById('frames');
  const status = document.getElementById('status');
  const aside = document.getElementById('mouse');
  const curves = document.getElementById('curves');
  let waiting = null, busy = false, lastFrame = 0, connected = false, problem = '';
  let canvas = null, shown = null, curveCount = 0;

  function mark(stale, why) {
    document.body.classList.toggle('stale', stale);
    status.textContent = why;
  }
  // The page's policy runs no inline script and no eval: a text becomes a script through a
  // blob: URL of its own.
  function runScript(text, then) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
    const script = document.createElement('script');
    script.src = url;
    script.onload = script.onerror = function () {
      URL.revokeObjectURL(url);
      script.remove();
      then();
    };
    document.head.appendChild(script);
  }
  // gnuplot's mouse script redraws through gnuplot_canvas() (toggling a curve, the grid, a
  // zoom): that is the frame shown.
  window.gnuplot_canvas = function () { if (shown) draw(); };

  function toggles(text) {
    let n = 0;
    for (const m of text.matchAll(/hide_kurvana_frame_plot_(\d+)/g)) n = Math.max(n, +m[1]);
    if (n === curveCount) return;
    curveCount = n;
    const buttons = [];
    for (let i = 1; i <= n; ++i) {
      const b = document.createElement('button');
      const id = 'kurvana_frame_plot_' + i;
      b.textContent = String(i);
      b.title = 'show or hide curve ' + i;
      b.classList.toggle('off', !!window.gnuplot['hide_' + id]);
      b.addEventListener('click', function () {
        window.gnuplot.toggle_plot(id);
        b.classList.toggle('off', !!window.gnuplot['hide_' + id]);
      });
      buttons.push(b);
    }
    curves.replaceChildren(...buttons);
  }
  function showCanvas(text, then) {
    if (typeof window.gnuplot === 'undefined' || typeof window.CanvasTextFunctions === 'undefined') {
      problem = "stale: gnuplot's canvas scripts are missing on the host";
      then();
      return;
    }
    problem = '';
    runScript(text, function () {
      adopt(window.kurvana_frame, text);
      then();
    });
  }
  function adopt(fresh, text) {
    // Not a whole frame (it did not define a new function): the last frame stays.
    if (typeof fresh !== 'function' || fresh === shown) return;
    const size = /clearRect\(0,0,(\d+),(\d+)\)/.exec(text);
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.id = 'kurvana_frame';
      canvas.tabIndex = 0;
      view.replaceChildren(canvas);
      aside.hidden = false;
    }
    if (size && (canvas.width !== +size[1] || canvas.height !== +size[2])) {
      canvas.width = +size[1];
      canvas.height = +size[2];
    }
    // Each frame hooks itself to the canvas; only the newest stays hooked.
    if (shown) canvas.removeEventListener('mouseover', shown);
    window.gnuplot.display_is_uptodate = false;
    shown = fresh;
    draw();
    toggles(text);
  }
  // gnuplot places its lines on whole pixels: half a pixel over, a line of one pixel covers
  // one row of them, sharp, instead of two rows half grey.
  function draw() {
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.translate(0.5, 0.5);
    try {
      shown();
      problem = '';
    } catch (e) {
      problem = 'stale: a frame failed: ' + e.message;
    }
  }
  // gnuplot's mouse script of its SVG terminal is run once, for the page, and attached to each
  // frame as it is shown.
  function showSvg(text, then) {
    const svg = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
    if (svg.nodeName !== 'svg') return then();  // not a whole SVG document: the last frame stays
    const code = svg.querySelector('script');
    const place = function () {
      for (const s of Array.from(svg.querySelectorAll('script'))) s.remove();
      svg.removeAttribute('onload');
      svg.setAttribute('width', '100%');
      svg.setAttribute('height', '100%');
      const node = document.importNode(svg, true);
      canvas = null;
      shown = null;
      aside.hidden = true;
      view.replaceChildren(node);
      if (typeof window.gnuplot_svg === 'function' && node.getElementById('gnuplot_canvas'))
        node.gnuplot = new window.gnuplot_svg(node);
      then();
    };
    if (typeof window.gnuplot_svg === 'undefined' && code && code.textContent)
      runScript(code.textContent, place);
    else
      place();
  }
  function paint() {
    if (busy || waiting === null) return;
    const text = waiting;
    waiting = null;
    busy = true;
    const done = function () {
      busy = false;
      if (waiting !== null) requestAnimationFrame(paint);
    };
    if (/^\s*</.test(text)) showSvg(text, done);
    else showCanvas(text, done);
  }
  function connect() {
    const source = new EventSource('/' + encodeURIComponent(name) + '/events');
    source.onopen = function () { connected = true; };
    source.addEventListener('frame', function (e) {
      lastFrame = Date.now();
      counter.textContent = e.lastEventId;
      mark(problem !== '', problem || 'live');
      if (waiting === null && !busy) requestAnimationFrame(paint);
      waiting = e.data;
    });
    // A host that went away, or one that is back but has not listed the instance yet:
    // try again every second, for as long as the page is open.
    source.onerror = function () {
      source.close();
      connected = false;
      setTimeout(connect, 1000);
    };
  }
  // Stale: no frame for 2 s, whatever the reason; the text says which it is.
  setInterval(function () {
    if (lastFrame && Date.now() - lastFrame <= 2000) return;
    if (!connected) mark(true, 'stale: the host is gone, reconnecting');
    else if (lastFrame) mark(true, 'stale: no frame for ' + Math.round((Date.now() - lastFrame) / 1000) + ' s');
    else mark(true, 'waiting for the first frame');
  }, 250);
  // The page came with the newest frame (a script before this one, or a picture): it is shown
  // before the page has loaded.
  if (typeof window.kurvana_frame === 'function' && typeof window.gnuplot !== 'undefined')
    adopt(window.kurvana_frame, String(window.kurvana_frame));
  // As new as the stream's first frame will be: live until 2 s pass without one.
  if (shown || view.querySelector('img')) {
    lastFrame = Date.now();
    mark(false, 'live');
  }
  connect();
})();
)JS";

// The script drives the look through classes: mark() toggles stale on the body, which turns the
// status from green to red and dims the plot, and toggles() sets off on the button of a hidden
// curve. main needs its definite height for the 100% height of an SVG or img to resolve; the 34px
// leave room for the header, so a taller header needs a larger number. Do not give aside a display
// value, since that would override the hidden attribute the script relies on. The borderless
// "aside td" wins over the later "th, td" because its selector is more specific, not because of
// its position.
const char* const kStyle =
    R"(body { margin: 0; font: 14px sans-serif; color: #222; background: #fff; }
header { padding: 6px 10px; background: #eef; border-bottom: 1px solid #ccd; }
header a { color: #225; }
.counter { margin-left: 1.5em; }
#status { margin-left: 1.5em; padding: 1px 6px; border-radius: 3px; background: #2a2; color: #fff; }
body.stale #status { background: #e33; color: #fff; font-weight: bold; }
main { position: relative; height: calc(100vh - 34px); }
#plot { display: flex; align-items: flex-start; }
main { flex: 1 1 auto; }
/* A canvas frame keeps its own pixels: gnuplot's mouse script counts in them. */
main > canvas { display: block; }
main > img, main > svg { display: block; width: 100%; height: 100%; object-fit: contain; }
aside { flex: 0 0 auto; padding: 8px; font-size: 12px; }
aside td:first-child { color: #666; padding-right: 6px; }
aside td { border: none; padding: 1px 4px; min-width: 5em; }
aside button { margin: 4px 4px 0 0; min-width: 2.2em; }
aside button.off { text-decoration: line-through; opacity: 0.5; }
body.stale main { opacity: 0.45; }
table { border-collapse: collapse; margin: 10px; }
th, td { border: 1px solid #ccd; padding: 4px 10px; text-align: left; }
td.n { text-align: right; }
)";

}  // namespace kurvana::web::assets
