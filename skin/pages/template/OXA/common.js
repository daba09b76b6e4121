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

  // A demo run: when the application folder holds "demo_autorun.xml", its
  // <step> elements are played in order on the page's own controls. Each
  // step sets the fields named by its attributes, presses the button "click"
  // and waits for the answer or event "wait" (text "want" when given).
  function autorun(onDone) {
    call('ReadFileToStr', { FilePath: 'demo_autorun.xml', Xpath: '/autorun' }, function (ok, text) {
      if (!ok) return;
      var doc = new DOMParser().parseFromString(text, 'application/xml');
      var steps = Array.prototype.slice.call(doc.getElementsByTagName('step'));
      var i = 0;
      function next() {
        if (i >= steps.length) { console.info('Oxa demo done'); if (onDone) onDone(); return; }
        var step = steps[i++];
        var wait = step.getAttribute('wait'), want = step.getAttribute('want');
        var label = 'Oxa demo step ' + i + ' ' + step.getAttribute('click');
        Array.prototype.forEach.call(step.attributes, function (a) {
          var el = document.getElementById(a.name);
          if (el && a.name !== 'click') el.value = a.value;
        });
        var finished = false;
        var stop = listen(function (name, ok, answer) {
          if (finished || name !== wait || (want !== null && answer !== want)) return;
          finished = true; stop();
          console.info(label + (ok ? ' ok: ' : ' failed: ') + answer);
          setTimeout(next, 0);
        });
        setTimeout(function () {
          if (finished) return;
          finished = true; stop();
          console.info(label + ' timed out');
          next();
        }, Number(step.getAttribute('timeout') || 20000));
        document.getElementById(step.getAttribute('click')).click();
      }
      next();
    }, true);
  }

  window.oxa = { call: call, log: log, onEvent: onEvent, listen: listen, autorun: autorun,
                 makeDraggable: makeDraggable };
})();
