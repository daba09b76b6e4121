// The client's side of the page bridge, in a script world of its own: page
// scripts see neither the channel nor its objects. The top frame holds the
// channel; each document (the top one and its same-origin sub-frames) is a
// context of its own, reached through the port its page side hands over.
(function(){'use strict';
var isTop = window === window.top;
var hub = null;
if (isTop) {
/*@qwebchannel.js@*/
  hub = (function() {
    var endpoints = {}, bridge = null, waiting = [];
    function later(f) { if (bridge) f(); else waiting.push(f); }
    function to(c, message) {
      var e = endpoints[c];
      if (e) { try { e.deliver(message); } catch (x) {} }
    }
    // The engine installs the transport for each document, sometimes a
    // moment after it, now and then not at all (Qt WebEngine 5.15, after a
    // renderer restart: the client asks the hub's state and hands the channel
    // over again), and anew with each hand-over: the newest transport is the
    // one that works, so the hub keeps looking for it.
    var start = Date.now(), waitingSince = start, transport = null;
    (function connect() {
      var t = typeof qt === 'undefined' ? null : qt.webChannelTransport;
      if (t && t !== transport) {
        transport = t;
        bridge = null;
        waitingSince = Date.now();
        new QWebChannel(t, function(channel) {
          if (transport !== t) return;
          var b = channel.objects.oxaBridge;
          b.callFunction.connect(function(c, id, args) { to(c, ['call', id, args]); });
          b.releaseFunctions.connect(function(c, ids) { to(c, ['release', ids]); });
          bridge = b;
          // The client knows a context once: the top document's first, as
          // it makes the client forget the contexts of the document before.
          var c, queued = waiting;
          waiting = [];
          for (c in endpoints) if (endpoints[c].main) b.contextCreated(c, true);
          for (c in endpoints) if (!endpoints[c].main) b.contextCreated(c, false);
          for (var i = 0; i < queued.length; i++) queued[i]();
        });
      }
      setTimeout(connect, Date.now() - start < 3000 ? 10 : 250);
    })();
    return {
      attach: function(c, main, deliver) {
        endpoints[c] = {deliver: deliver, main: main};
        if (bridge) bridge.contextCreated(c, main);
      },
      invoke: function(c, name, args) { later(function() { bridge.invoke(c, name, args); }); },
      detach: function(c) {
        delete endpoints[c];
        later(function() { bridge.contextReleased(c); });
      },
      // What the client reads from this world when it checks a document.
      state: function() {
        return bridge ? 'connected' : Date.now() - waitingSince < 3000 ? 'waiting' : 'lost';
      }
    };
  })();
  Object.defineProperty(window, '__oxaHub', {value: hub});
} else {
  // Same-origin sub-frames use the top frame's channel; others have none.
  try { hub = window.top.__oxaHub; } catch (e) { return; }
  if (!hub) return;
}

var r = new Uint32Array(2); crypto.getRandomValues(r);
var ctx = r[0].toString(36) + '.' + r[1].toString(36) + '.' + Date.now().toString(36);
var port = null, pending = [];
window.addEventListener('message', function(e) {
  if (port || e.source !== window || !e.data || e.data.oxaBridgePort !== true || e.ports.length !== 1) return;
  e.stopImmediatePropagation();
  port = e.ports[0];
  port.onmessage = function(m) {
    var d = m.data;
    if (Array.isArray(d) && typeof d[0] === 'string' && Array.isArray(d[1])) hub.invoke(ctx, d[0], d[1]);
  };
  for (var i = 0; i < pending.length; i++) port.postMessage(pending[i]);
  pending = [];
}, true);
hub.attach(ctx, isTop, function(message) {
  if (port) port.postMessage(message); else pending.push(message);
});
window.addEventListener('pagehide', function() { hub.detach(ctx); });
})();
