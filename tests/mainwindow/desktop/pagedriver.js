// Test driver put into the client's pages: sends requests through the page
// bridge exactly as a page does and counts the answers of every request.
(function () {
  'use strict';
  if (window.__oxa) return;
  var counts = [];

  // Sends text; resolves with ["S", text] or ["F", text] on the first answer.
  // Every later answer of the same request is counted too.
  function send(text) {
    var id = counts.length;
    counts.push(0);
    return new Promise(function (resolve) {
      window.cefQuery({
        request: text,
        persistent: false,
        onSuccess: function (response) { counts[id]++; resolve(['S', String(response)]); },
        onFailure: function (code, message) { counts[id]++; resolve(['F', String(message)]); }
      });
    });
  }

  // The answer within ms, or ["none"]; long texts are cut to their start
  // and their length.
  function ask(text, ms) {
    var timer;
    var timeout = new Promise(function (resolve) { timer = setTimeout(function () { resolve(['none']); }, ms); });
    return Promise.race([send(text), timeout]).then(function (a) {
      clearTimeout(timer);
      if (a.length > 1 && a[1].length > 4000) return [a[0], a[1].slice(0, 4000), a[1].length];
      return a;
    });
  }

  function mostAnswers() {
    return counts.reduce(function (m, n) { return Math.max(m, n); }, 0);
  }

  // Answers that held a text they never may (a file from outside, say).
  var leaks = 0;
  var forbidden = [];
  function watch(texts) { forbidden = texts; }
  function check(a) {
    if (a.length > 1 && forbidden.some(function (f) { return a[1].indexOf(f) >= 0; })) leaks++;
  }

  // Sends each text of texts in turn, times requests in all, each followed by
  // the probe, which must be answered within ms.
  async function soak(texts, times, probe, ms) {
    var slowest = 0, unanswered = 0;
    for (var i = 0; i < times; ++i) {
      send(texts[i % texts.length]).then(check);
      var start = performance.now();
      var a = await ask(probe, ms);
      slowest = Math.max(slowest, performance.now() - start);
      if (a[0] !== 'S') unanswered++;
    }
    return { slowest: Math.round(slowest), unanswered: unanswered };
  }

  window.__oxa = { send: send, ask: ask, soak: soak, mostAnswers: mostAnswers, watch: watch,
                   leaks: function () { return leaks; } };
})();
