// Test driver for the demo pages: presses one of the page's own controls as a
// user would, after setting the fields named, and resolves with what the
// page was told: "ok: <answer>", "failed: <text>" or "timed out". wait names
// the command (or "event:<name>") whose answer counts, want the text it must
// bring (null for any).
(function () {
  'use strict';
  if (window.__oxaStep) return;
  window.__oxaStep = function (fields, click, wait, want, ms) {
    return new Promise(function (resolve) {
      var done = false;
      var stop = window.oxa.listen(function (name, ok, text) {
        if (done || name !== wait || (want !== null && text !== want)) return;
        done = true;
        stop();
        resolve((ok ? 'ok: ' : 'failed: ') + text);
      });
      setTimeout(function () {
        if (done) return;
        done = true;
        stop();
        resolve('timed out');
      }, ms);
      Object.keys(fields).forEach(function (id) { document.getElementById(id).value = fields[id]; });
      document.getElementById(click).click();
    });
  };
})();
