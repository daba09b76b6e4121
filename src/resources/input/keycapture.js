// A key that key capture took from the desktop, handed to the page as a key
// event of its own window: the key code is the key's set-1 scan code (E0
// keys without the prefix), as the capture's messages carry it. Called with
// the event type ("keydown" or "keyup"), the scan code and whether Alt was
// held (a system key).
(function (type, scanCode, alt) {
  'use strict';
  var target = document.activeElement || document.body || document.documentElement;
  if (!target) return;
  target.dispatchEvent(new KeyboardEvent(type, {
    keyCode: scanCode, which: scanCode, altKey: alt, bubbles: true, cancelable: true, view: window
  }));
})
