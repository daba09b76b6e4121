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
    // Long texts stay out of the channel's messages, whose JSON the engine
    // parses and copies over and over: the page side hands them over as
    // bytes (and a text it did not is made so here), each kept as a parcel
    // that the client takes from here when it handles the call. A call
    // carries at most as many bytes as the longest request may need; texts
    // past that go as their length only, as the page side sends too long a
    // request.
    var kParcel = 64 * 1024, kMaxText = 16 * 1024 * 1024, kMaxBytes = 3 * kMaxText;
    var encoder = new TextEncoder(), surrogate = /[\ud800-\udfff]/;
    var seed = new Uint32Array(2); crypto.getRandomValues(seed);
    var parcelPrefix = seed[0].toString(36) + seed[1].toString(36) + '.', nextParcel = 0, parcels = {};
    function bytesOf(text) {
      if (!surrogate.test(text)) {
        var bytes = new Uint8Array(text.length * 3);
        return bytes.subarray(0, encoder.encodeInto(text, bytes).written);
      }
      var units = new Uint16Array(text.length);
      for (var i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
      return units;
    }
    // The call's arguments as sent; room: the bytes the call may still carry.
    function pack(args) {
      var room = kMaxBytes;
      return args.map(function(arg) {
        if (!arg || arg.t !== 'string') return arg;
        // A frame's arrays come from a realm of their own: no instanceof.
        var kind = ArrayBuffer.isView(arg.b) ? Object.prototype.toString.call(arg.b) : '';
        var bytes = kind === '[object Uint8Array]' || kind === '[object Uint16Array]' ? arg.b : null;
        if (!bytes && (typeof arg.v !== 'string' || arg.v.length <= kParcel)) return arg;
        if (!bytes && arg.v.length > kMaxText) return {t: 'string', v: '', n: arg.v.length};
        if (!bytes) bytes = bytesOf(arg.v);
        if (bytes.byteLength > room) return {t: 'string', v: '', n: bytes.length};
        room -= bytes.byteLength;
        var id = parcelPrefix + (++nextParcel);
        parcels[id] = bytes;
        return {t: 'string', p: id, e: bytes.BYTES_PER_ELEMENT === 2 ? 'utf16' : 'utf8'};
      });
    }
    function textOf(bytes) {
      if (bytes.BYTES_PER_ELEMENT === 1) return new TextDecoder().decode(bytes);
      var parts = [];
      for (var i = 0; i < bytes.length; i += 8192)
        parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 8192)));
      return parts.join('');
    }
    function later(f) { if (bridge) f(); else waiting.push(f); }
    // A document that goes before the client took its texts hands them over
    // through the channel as it goes: the client's fetch would reach the next
    // document, or nothing.
    // Only the engine's own event counts: a page may fire one at itself.
    window.addEventListener('pagehide', function(e) {
      if (!e.isTrusted) return;
      Object.keys(parcels).forEach(function(id) {
        var text = textOf(parcels[id]);
        delete parcels[id];
        later(function() { bridge.parcelText(id, text); });
      });
    });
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
      invoke: function(c, calls) {
        later(function() {
          bridge.invoke(c, calls.map(function(call) { return [call[0], pack(call[1])]; }));
        });
      },
      // The client's side takes the parcels of a call it handles.
      take: function(ids) {
        return ids.map(function(id) {
          var p = parcels.hasOwnProperty(id) ? parcels[id] : null;
          delete parcels[id];
          return p;
        });
      },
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
  // One message: the calls the page made in one task.
  port.onmessage = function(m) {
    var d = m.data, calls = [];
    if (!Array.isArray(d)) return;
    for (var i = 0; i < d.length; i++) {
      var call = d[i];
      if (Array.isArray(call) && typeof call[0] === 'string' && Array.isArray(call[1])) calls.push([call[0], call[1]]);
    }
    if (calls.length) hub.invoke(ctx, calls);
  };
  for (var i = 0; i < pending.length; i++) port.postMessage(pending[i]);
  pending = [];
}, true);
hub.attach(ctx, isTop, function(message) {
  if (port) port.postMessage(message); else pending.push(message);
});
window.addEventListener('pagehide', function(e) { if (e.isTrusted) hub.detach(ctx); });
})();
