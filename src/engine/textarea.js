// Text areas keep the size the page gives them: no resize handle.
(function() {
'use strict';
var style = document.createElement('style');
style.textContent = 'textarea { resize: none !important; }';
function add() { (document.head || document.documentElement).appendChild(style); }
if (document.documentElement) add(); else document.addEventListener('readystatechange', add, {once: true});
})();
