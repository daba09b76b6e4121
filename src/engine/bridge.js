// The page's side: window.setMessageCallback, cefQuery and cefQueryCancel
// forward to native window functions of this document's context; page
// functions stay in the page and are named by number.
(function(){'use strict';
if (window.__oxaBridge || typeof qt === 'undefined' || !qt.webChannelTransport) return;
Object.defineProperty(window, '__oxaBridge', {value: true});
/*@qwebchannel.js@*/

var r = new Uint32Array(2); crypto.getRandomValues(r);
var ctx = r[0].toString(36) + '.' + r[1].toString(36) + '.' + Date.now().toString(36);
var fns = {}, nextFn = 1, nextQuery = 0, bridge = null, queue = [];
function enc(v) {
  var t = typeof v;
  if (t === 'function') { var id = nextFn++; fns[id] = v; return {t: 'function', v: id}; }
  if (v === null) return {t: 'null'};
  if (t === 'string' || t === 'boolean') return {t: t, v: v};
  if (t === 'number') return {t: Number.isInteger(v) ? 'int' : 'double', v: v};
  if (Array.isArray(v)) return {t: 'array'};
  return {t: t};
}
function native(name) {
  return function() {
    var a = [];
    for (var i = 0; i < arguments.length; i++) a.push(enc(arguments[i]));
    if (bridge) bridge.invoke(ctx, name, a); else queue.push([name, a]);
  };
}
window.setMessageCallback = native('setMessageCallback');
var query = native('cefQuery'), cancel = native('cefQueryCancel');
window.cefQuery = function(o) {
  if (!o || typeof o !== 'object' || typeof o.request !== 'string') throw new Error('Invalid cefQuery arguments');
  var id = ++nextQuery;
  query(o.request, !!o.persistent, typeof o.onSuccess === 'function' ? o.onSuccess : undefined,
        typeof o.onFailure === 'function' ? o.onFailure : undefined, id);
  return id;
};
window.cefQueryCancel = function(id) { cancel(id); };
new QWebChannel(qt.webChannelTransport, function(channel) {
  var b = channel.objects.oxaBridge;
  b.callFunction.connect(function(c, id, args) {
    if (c !== ctx) return;
    var f = fns[id];
    if (typeof f !== 'function') return;
    try { f.apply(null, args); } catch (e) {}
  });
  b.releaseFunctions.connect(function(c, ids) {
    if (c !== ctx) return;
    for (var i = 0; i < ids.length; i++) delete fns[ids[i]];
  });
  bridge = b;
  b.contextCreated(ctx, window === window.top);
  for (var i = 0; i < queue.length; i++) b.invoke(ctx, queue[i][0], queue[i][1]);
  queue = [];
});
window.addEventListener('pagehide', function() { if (bridge) bridge.contextReleased(ctx); });
})();
