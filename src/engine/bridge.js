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
      var deliver = endpoints[c];
      if (deliver) { try { deliver(message); } catch (e) {} }
    }
    // The engine installs the transport for each document, sometimes a
    // moment after it, and now and then not at all (Qt WebEngine 5.15, after
    // a renderer restart): then the client is told, and hands the channel
    // over again.
    var start = Date.now(), transport = null;
    (function connect() {
      if (bridge) return;
      // A transport handed over again replaces the one in use.
      var t = typeof qt === 'undefined' ? null : qt.webChannelTransport;
      if (t && t !== transport) {
        transport = t;
        new QWebChannel(t, function(channel) {
          if (bridge || transport !== t) return;
          var b = channel.objects.oxaBridge;
          b.callFunction.connect(function(c, id, args) { to(c, ['call', id, args]); });
          b.releaseFunctions.connect(function(c, ids) { to(c, ['release', ids]); });
          bridge = b;
          for (var i = 0; i < waiting.length; i++) waiting[i]();
          waiting = [];
        });
      }
      setTimeout(connect, Date.now() - start < 3000 ? 10 : 100);
    })();
    setTimeout(function() { if (!bridge) console.error('oxa-bridge: no channel'); }, 3000);
    return {
      attach: function(c, main, deliver) {
        endpoints[c] = deliver;
        later(function() { bridge.contextCreated(c, main); });
      },
      invoke: function(c, name, args) { later(function() { bridge.invoke(c, name, args); }); },
      detach: function(c) {
        delete endpoints[c];
        later(function() { bridge.contextReleased(c); });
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
