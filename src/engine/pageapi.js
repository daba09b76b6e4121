// The page's side, in the page's own world: window.setMessageCallback,
// cefQuery and cefQueryCancel. Page functions stay here and are named by
// number; calls go over a private port to the bridge in the client's world,
// which the page cannot reach.
(function() {
'use strict';
// A frame of another origin than the top page gets no bridge.
if (window !== window.top) {
  try { void window.top.location.href; } catch (e) { return; }
}
var channel = new MessageChannel(), port = channel.port1;
var fns = {}, nextFn = 1, nextQuery = 0;
// The client refuses requests longer than this; their text is not even sent.
var kMaxRequest = 16 * 1024 * 1024;
var queries = {}, queryOf = {}; // query id -> its function ids, and back
function enc(v) {
  var t = typeof v;
  if (t === 'function') { var id = nextFn++; fns[id] = v; return {t: 'function', v: id}; }
  if (v === null) return {t: 'null'};
  if (t === 'string' || t === 'boolean') return {t: t, v: v};
  if (t === 'number') return {t: Number.isInteger(v) ? 'int' : 'double', v: v};
  if (Array.isArray(v)) return {t: 'array'};
  return {t: t};
}
function forget(id) {
  delete fns[id];
  var q = queryOf[id];
  if (q !== undefined) { delete queries[q]; delete queryOf[id]; }
}
function post(name, args) { port.postMessage([name, args]); }
port.onmessage = function(e) {
  var m = e.data;
  if (m[0] === 'call') {
    var f = fns[m[1]];
    if (typeof f === 'function') { try { f.apply(null, m[2]); } catch (x) {} }
  } else if (m[0] === 'release') {
    for (var i = 0; i < m[1].length; i++) forget(m[1][i]);
  }
};
window.setMessageCallback = function() {
  var a = [];
  for (var i = 0; i < arguments.length; i++) a.push(enc(arguments[i]));
  post('setMessageCallback', a);
};
window.cefQuery = function(o) {
  if (!o || typeof o !== 'object' || typeof o.request !== 'string') throw new Error('Invalid cefQuery arguments');
  var id = ++nextQuery;
  var ok = enc(typeof o.onSuccess === 'function' ? o.onSuccess : undefined);
  var fail = enc(typeof o.onFailure === 'function' ? o.onFailure : undefined);
  var ids = [ok.v, fail.v].filter(function(v) { return v !== undefined; });
  queries[id] = ids;
  ids.forEach(function(f) { queryOf[f] = id; });
  var request = o.request.length > kMaxRequest ? {t: 'string', v: '', n: o.request.length} : enc(o.request);
  post('cefQuery', [request, enc(!!o.persistent), ok, fail, enc(id)]);
  return id;
};
window.cefQueryCancel = function(id) {
  // An answer already on its way is dropped with the query's functions.
  var ids = queries[id];
  if (ids) ids.forEach(forget);
  post('cefQueryCancel', [enc(id)]);
};
// The bridge takes the other end; it listens before any page script runs.
window.postMessage({oxaBridgePort: true}, '*', [channel.port2]);
})();
