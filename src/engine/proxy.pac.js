// The engine's proxy configuration: addresses under the local prefix go to
// the client's own responder, everything else goes direct.
function FindProxyForURL(url, host) {
  var prefix = '@PREFIX@';
  if (url.substring(0, prefix.length) === prefix)
    return 'PROXY 127.0.0.1:@PORT@';
  return 'DIRECT';
}
