// assets.cpp: the texts of the page. The plot is shown in sandboxed frames loaded from blob
// URLs: gnuplot's SVG keeps its own mouse script working there, cut off from the page.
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
<span class="counter">frame <span id="frames">-</span></span>
<span id="status">waiting for the first frame</span></header>
<main id="view" data-instance="@NAME@">
<iframe id="f0" sandbox="allow-scripts" title="plot of @NAME@"></iframe>
<iframe id="f1" sandbox="allow-scripts" title="plot of @NAME@"></iframe>
</main>
<script src="/static/live.js"></script></body></html>
)";

const char* const kScript = R"JS('use strict';
// Shows the newest frame of one instance. Frames are drawn into one of two frames and shown
// once loaded, so the plot never flickers; a frame that comes while one is loading waits,
// and a newer one replaces it: the page never falls behind the host.
(function () {
  const view = document.getElementById('view');
  const name = view.dataset.instance;
  const counter = document.getElementById('frames');
  const status = document.getElementById('status');
  const frames = [document.getElementById('f0'), document.getElementById('f1')];
  const urls = [null, null];
  let shown = 0, loading = false, pending = null, lastFrame = 0, connected = false;

  function mark(stale, why) {
    document.body.classList.toggle('stale', stale);
    status.textContent = why;
  }
  function show(text) {
    if (loading) { pending = text; return; }
    loading = true;
    const back = 1 - shown;
    const url = URL.createObjectURL(new Blob([text], {type: 'image/svg+xml'}));
    frames[back].onload = function () {
      frames[back].classList.add('shown');
      frames[shown].classList.remove('shown');
      if (urls[shown]) URL.revokeObjectURL(urls[shown]);
      urls[back] = url;
      shown = back;
      loading = false;
      if (pending !== null) { const next = pending; pending = null; show(next); }
    };
    frames[back].src = url;
  }
  function connect() {
    const source = new EventSource('/' + encodeURIComponent(name) + '/events');
    source.onopen = function () { connected = true; };
    source.addEventListener('frame', function (e) {
      lastFrame = Date.now();
      counter.textContent = e.lastEventId;
      mark(false, 'live');
      show(e.data);
    });
    // A host that went away, or one that is back but has not listed the instance yet:
    // try again every second, for as long as the page is open.
    source.onerror = function () {
      source.close();
      connected = false;
      mark(true, 'stale: the host is gone, reconnecting');
      setTimeout(connect, 1000);
    };
  }
  setInterval(function () {
    if (!connected || Date.now() - lastFrame <= 2000) return;
    mark(true, lastFrame ? 'stale: no frame for ' + Math.round((Date.now() - lastFrame) / 1000) + ' s'
                         : 'waiting for the first frame');
  }, 250);
  connect();
})();
)JS";

const char* const kStyle =
    R"(body { margin: 0; font: 14px sans-serif; color: #222; background: #fff; }
header { padding: 6px 10px; background: #eef; border-bottom: 1px solid #ccd; }
header a { color: #225; }
.counter { margin-left: 1.5em; }
#status { margin-left: 1.5em; padding: 1px 6px; border-radius: 3px; background: #cfc; }
body.stale #status { background: #e33; color: #fff; font-weight: bold; }
main { position: relative; height: calc(100vh - 34px); }
main iframe { position: absolute; inset: 0; width: 100%; height: 100%; border: 0;
  visibility: hidden; }
main iframe.shown { visibility: visible; }
body.stale main { opacity: 0.45; }
table { border-collapse: collapse; margin: 10px; }
th, td { border: 1px solid #ccd; padding: 4px 10px; text-align: left; }
td.n { text-align: right; }
)";

}  // namespace kurvana::web::assets
