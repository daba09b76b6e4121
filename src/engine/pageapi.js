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
// A long text goes as bytes, handed over rather than copied, and the client
// takes it apart from the channel's messages: UTF-8, or UTF-16 code units
// when it holds surrogates (a lone one would not survive UTF-8).
var kLongText = 64 * 1024;
var encoder = new TextEncoder(), surrogate = /[\ud800-\udfff]/;
function utf8(v) {
  var bytes = new Uint8Array(v.length * 3); // room for any text; only what is written is touched
  return bytes.subarray(0, encoder.encodeInto(v, bytes).written);
}
function text(v) {
  if (v.length <= kLongText) return {t: 'string', v: v};
  if (!surrogate.test(v)) return {t: 'string', b: utf8(v)};
  var units = new Uint16Array(v.length);
  for (var i = 0; i < v.length; i++) units[i] = v.charCodeAt(i);
  return {t: 'string', b: units};
}
function enc(v) {
  var t = typeof v;
  if (t === 'function') { var id = nextFn++; fns[id] = v; return {t: 'function', v: id}; }
  if (v === null) return {t: 'null'};
  if (t === 'string') return text(v);
  if (t === 'boolean') return {t: t, v: v};
  if (t === 'number') return {t: Number.isInteger(v) ? 'int' : 'double', v: v};
  if (Array.isArray(v)) return {t: 'array'};
  return {t: t};
}
function forget(id) {
  delete fns[id];
  var q = queryOf[id];
  if (q !== undefined) { delete queries[q]; delete queryOf[id]; }
}
// The calls of one task go to the client in one message, which it takes
// whole: whatever they start answers or sends events only after all of
// them, so a callback registered after the requests of its task hears them.
// A message holds at most about as much text as one request may.
var microtask = window.queueMicrotask.bind(window);
var outgoing = [], handed = [], outgoingText = 0, flushing = false;
function sendOutgoing() {
  if (outgoing.length) port.postMessage(outgoing, handed);
  outgoing = [];
  handed = [];
  outgoingText = 0;
}
function post(name, args) {
  var size = 0;
  for (var i = 0; i < args.length; i++) {
    if (typeof args[i].v === 'string') size += args[i].v.length;
    if (args[i].b) size += args[i].b.length;
  }
  if (outgoing.length && outgoingText + size > kMaxRequest) sendOutgoing();
  outgoing.push([name, args]);
  for (var j = 0; j < args.length; j++) if (args[j].b) handed.push(args[j].b.buffer);
  outgoingText += size;
  if (!flushing) {
    flushing = true;
    microtask(function() { flushing = false; sendOutgoing(); });
  }
}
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
  var request = o.request.length > kMaxRequest ? {t: 'string', v: '', n: o.request.length} : text(o.request);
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
