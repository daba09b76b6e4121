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

  // Every answer and event also goes to the listeners: (name, ok, text).
  var listeners = [];
  function tell(name, ok, text) {
    listeners.slice().forEach(function (fn) { fn(name, ok, text); });
  }
  function listen(fn) {
    listeners.push(fn);
    return function () { listeners = listeners.filter(function (f) { return f !== fn; }); };
  }

  // Sends {"FuncName": name, ...}. Calls back with (ok, text) once; a
  // command that gives no answer is shown as still pending after a while.
  // quiet: nothing goes to the page's log.
  function call(name, args, done, quiet) {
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
      if (!answered && !quiet) log(name + ': no answer (yet)', 'pending');
    }, 4000);
    window.cefQuery({
      request: text,
      persistent: false,
      onSuccess: function (response) {
        answered = true; clearTimeout(timer);
        if (!quiet) log(name + ' -> ' + (response === '' ? '(empty)' : response), 'ok');
        if (done) done(true, response);
        tell(name, true, response);
      },
      onFailure: function (code, message) {
        answered = true; clearTimeout(timer);
        if (!quiet) log(name + ' failed: ' + message, 'fail');
        if (done) done(false, message);
        tell(name, false, message);
      }
    });
  }

  function onEvent(name, fn) {
    if (typeof window.setMessageCallback === 'function') {
      window.setMessageCallback(name, function (args) {
        log('event ' + name + ': ' + JSON.stringify(args), 'event');
        if (fn) fn(args);
        tell('event:' + name, true, Array.isArray(args) ? String(args[0]) : String(args));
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

  window.oxa = { call: call, log: log, onEvent: onEvent, listen: listen, makeDraggable: makeDraggable };
})();
