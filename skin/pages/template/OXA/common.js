// Page side of the native bridge: one request, one answer (or none at all).
(function () {
  'use strict';
  var logBox = null;

  function log(text, kind) {
    if (!logBox) logBox = document.getElementById('log');
    var line = document.createElement('div');
    line.className = kind || '';
    line.textContent = new Date().toLocaleTimeString() + '  ' + text;
    if (logBox) { logBox.insertBefore(line, logBox.firstChild); }
  }

  // Sends {"FuncName": name, ...}. Calls back with (ok, text) once; a
  // command that gives no answer is shown as still pending after a while.
  function call(name, args, done) {
    var req = { FuncName: name };
    for (var k in (args || {})) req[k] = args[k];
    var text = JSON.stringify(req);
    if (typeof window.cefQuery !== 'function') {
      log(name + ': the native bridge is not available', 'fail');
      if (done) done(false, 'no bridge');
      return;
    }
    var answered = false;
    var timer = setTimeout(function () {
      if (!answered) log(name + ': no answer (yet)', 'pending');
    }, 4000);
    window.cefQuery({
      request: text,
      persistent: false,
      onSuccess: function (response) {
        answered = true; clearTimeout(timer);
        log(name + ' -> ' + (response === '' ? '(empty)' : response), 'ok');
        if (done) done(true, response);
      },
      onFailure: function (code, message) {
        answered = true; clearTimeout(timer);
        log(name + ' failed: ' + message, 'fail');
        if (done) done(false, message);
      }
    });
  }

  function onEvent(name, fn) {
    if (typeof window.setMessageCallback === 'function') {
      window.setMessageCallback(name, function (args) {
        log('event ' + name + ': ' + JSON.stringify(args), 'event');
        if (fn) fn(args);
      });
    }
  }

  // The page moves its frameless window itself.
  function makeDraggable(handle) {
    var last = null;
    handle.addEventListener('mousedown', function (e) {
      if (e.target !== handle) return;
      last = { x: e.screenX, y: e.screenY };
    });
    window.addEventListener('mouseup', function () { last = null; });
    window.addEventListener('mousemove', function (e) {
      if (!last || typeof window.cefQuery !== 'function') return;
      var dx = e.screenX - last.x, dy = e.screenY - last.y;
      if (!dx && !dy) return;
      last = { x: e.screenX, y: e.screenY };
      window.cefQuery({ request: 'MoveWindow:' + dx + ',' + dy + ',' +
                        window.innerWidth + ',' + window.innerHeight,
                        onSuccess: function () {}, onFailure: function () {} });
    });
  }

  window.oxa = { call: call, log: log, onEvent: onEvent, makeDraggable: makeDraggable };
})();
