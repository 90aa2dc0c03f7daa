// assets.cpp: the texts of the page. Frames are gnuplot's SVG documents, shown inline so that
// its mouse script (coordinates, toggling curves) works on them.
#include "assets.h"

namespace kurvana::web::assets {

const char* const kIndexHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Kurvana live view</title>
<link rel="stylesheet" href="/static/live.css"></head>
<body class="index"><header><b>Kurvana</b> live view</header>
<table><thead><tr><th>instance</th><th>ports</th><th>state</th><th>frames drawn</th></tr></thead>
<tbody>
)";

const char* const kIndexTail = R"(</tbody></table></body></html>
)";

const char* const kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>@NAME@ - Kurvana</title>
<link rel="stylesheet" href="/static/live.css"></head>
<body class="stale"><header><a href="/">Kurvana</a> / <b>@NAME@</b>
<span class="counter">frame <span id="frames">@FRAME@</span></span>
<span id="status">waiting for the first frame</span></header>
<main id="view" data-instance="@NAME@"><img id="first" alt="" src="/@NAME@/frame.svg"></main>
<script src="/static/live.js"></script></body></html>
)";

const char* const kScript = R"JS('use strict';
// Shows the newest frame of one instance. The page comes with the newest frame as a picture;
// each frame pushed after it replaces the plot inline, at most once per paint of the browser
// (a frame that comes meanwhile replaces the one waiting): the page never falls behind.
(function () {
  const view = document.getElementById('view');
  const name = view.dataset.instance;
  const counter = document.getElementById('frames');
  const status = document.getElementById('status');
  let waiting = null, lastFrame = 0, connected = false;

  function mark(stale, why) {
    document.body.classList.toggle('stale', stale);
    status.textContent = why;
  }
  // gnuplot's mouse script (its SVG terminal's "mouse" option) is run once, for the page, and
  // attached to each frame as it is shown.
  function mouse(svg) {
    if (typeof window.gnuplot_svg === 'undefined') {
      const code = svg.querySelector('script');
      if (code && code.textContent) {
        const script = document.createElement('script');
        script.textContent = code.textContent;
        document.head.appendChild(script);
      }
    }
    return typeof window.gnuplot_svg === 'function' && svg.getElementById('gnuplot_canvas');
  }
  function paint() {
    const text = waiting;
    waiting = null;
    const svg = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
    if (svg.nodeName !== 'svg') return;  // not a whole SVG document: the last frame stays
    const attach = mouse(svg);
    for (const s of Array.from(svg.querySelectorAll('script'))) s.remove();
    svg.removeAttribute('onload');
    svg.setAttribute('width', '100%');
    svg.setAttribute('height', '100%');
    const node = document.importNode(svg, true);
    view.replaceChildren(node);
    if (attach) node.gnuplot = new window.gnuplot_svg(node);
  }
  function connect() {
    const source = new EventSource('/' + encodeURIComponent(name) + '/events');
    source.onopen = function () { connected = true; };
    source.addEventListener('frame', function (e) {
      lastFrame = Date.now();
      counter.textContent = e.lastEventId;
      mark(false, 'live');
      if (waiting === null) requestAnimationFrame(paint);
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
  connect();
})();
)JS";

const char* const kStyle =
    R"(body { margin: 0; font: 14px sans-serif; color: #222; background: #fff; }
header { padding: 6px 10px; background: #eef; border-bottom: 1px solid #ccd; }
header a { color: #225; }
.counter { margin-left: 1.5em; }
#status { margin-left: 1.5em; padding: 1px 6px; border-radius: 3px; background: #2a2; color: #fff; }
body.stale #status { background: #e33; color: #fff; font-weight: bold; }
main { position: relative; height: calc(100vh - 34px); }
main > img, main > svg { display: block; width: 100%; height: 100%; object-fit: contain; }
body.stale main { opacity: 0.45; }
table { border-collapse: collapse; margin: 10px; }
th, td { border: 1px solid #ccd; padding: 4px 10px; text-align: left; }
td.n { text-align: right; }
)";

}  // namespace kurvana::web::assets
