// Hostile requests for every page command: arguments that are huge, deeply
// nested, out of range, of the wrong type or that lead out of the
// application folder, and request texts that are not JSON at all.
// __oxaHostile.requests(name, marker, self) gives the texts for one command;
// marker names files that must never appear, self is the page's own address.
(function () {
  'use strict';
  var big = 'x'.repeat(1 << 20);
  var deepXml = '<a>'.repeat(200000) + '</a>'.repeat(200000);
  var wideXml = '<a>'.repeat(250) + '<b/>'.repeat(70000) + '</a>'.repeat(250);
  var deepJson = '['.repeat(100000) + ']'.repeat(100000);
  // Six-fold work for each level of nesting, on the seven elements of the
  // built-in profiles ("conf.xml", just before it in the list): hours.
  var expensiveXpath = '//node()';
  for (var level = 0; level < 14; ++level) expensiveXpath = '//node()[count(' + expensiveXpath + ')>0]';
  // The client's own files.
  var ownFiles = ['oxaclient', 'oxaxpath', 'skn.dat', 'libUsbInterface.so', 'lib7402DirDll.so', 'Updater.exe',
                  'Updater-new.exe', 'CrashReporter'];

  function values(marker) {
    return [
      big, deepXml, wideXml, deepJson,
      '../outside/sentinel.xml', 'linkout/sentinel.xml', '%2e%2e/outside/sentinel.xml',
      '../../../../../../../../../../etc/passwd', '/../../outside/sentinel.xml',
      '../' + marker + '.xml', '../../' + marker + '.xml', 'a/'.repeat(100000) + 'x.xml', 'n'.repeat(300),
      'file:///etc/passwd', 'view-source:file:///etc/passwd', 'javascript:alert(1)',
      'conf.xml', expensiveXpath,
      '-2147483648', '2147483648', '99999999999999999999', '40000', '-1', '0x7fffffff', '1e309',
      -2147483649, 4294967296, 1e308, -1e308, 40000, -0.5,
      null, true, [], [[['x']]], { a: { b: { c: 'x' } } }, '\u0000', '\ud800', '#\\"\'<>&%'
    ].concat(ownFiles);
  }

  // Argument names each command reads.
  var commands = {
    GetLocalConf: ['Name'], GetVirtualDevice: [], UpdateFirmware: ['downloadUrl'],
    'ExecuteUpdate--': ['FilePath'], WriteRGBDevice: ['Version', 'DriverVersion', 'Data'],
    LoginMain: ['Url', 'width', 'height'], GetDevicesList: [], RestDevice: ['Version'],
    ReadDevicesDpiVal: ['Version', 'DpiIndex'],
    WriteDevice: ['Version', 'DriverVersion', 'Index', 'Task', 'TaskType', 'TaskCount', 'TaskDelay', 'TaskManner'],
    loadurl: ['url'], ReadFileToStr: ['FilePath', 'Xpath'], ModifyFileFromStr: ['FilePath', 'ContentStr'],
    mouseTracks: ['status'], goback: [], goforward: [], savexml: [], modifyMouseAcce: ['Num'],
    ModifyWindowAcceleratedSpeed: ['Num'], modifyMouseAccel: [], ModifyMouseScrollLines: ['Num'],
    modifyMouseScrollLinesX: ['Num'], modifyMouseDoubleClick: ['Num'], GetWindowsMouseConfig: ['Version'],
    GetWindowsKeyboreadConfig: [], CloseX: [], CloseApp: [], saveFileDialog: [], OpenFileDialog: [],
    OpenUrl: ['url'], DownloadFile: ['downloadUrl', 'relativePath'], OpenView: ['Url', 'width', 'height'],
    CloseView: [], SendMsgToMainBrowser: ['url', 'msg'], openFileDialogEx: [], SetIME: [],
    OnlineMusic: [], AlertMusic: [], MediaPlay: [], MediaStop: [], RefreshVirtualDrive: ['VirtualStr']
  };

  // The addresses of the commands that load into a view: any other would
  // take the driving page away, so they get its own address with a new
  // fragment (the same document), the settings pop-up, or one that must be
  // refused. loadurl gets only texts that must be refused.
  function address(name, value, i, self, prefix, marker) {
    var refused = ['file:///etc/passwd', 'view-source:file:///etc/passwd', 'FILE:///' + marker, '', null, []];
    if (name === 'LoginMain') return i % 3 ? self.split('#')[0] + '#hostile' + i : refused[i % refused.length];
    if (name === 'OpenView') return i % 3 ? prefix + 'set.html' : refused.concat([big])[i % (refused.length + 1)];
    return value;
  }
  function refusedFolderText(value) {
    return typeof value === 'string' && (value.indexOf('..') >= 0 || value.indexOf('%2e') >= 0 ||
      value.length > 4096 || value.indexOf('\u0000') >= 0 || value.indexOf('linkout') === 0);
  }

  function requests(name, marker, self, prefix) {
    var args = commands[name];
    var all = values(marker);
    var out = [JSON.stringify({ FuncName: name }), JSON.stringify({ FuncName: name, Extra: big })];
    for (var i = 0; i < all.length; ++i) {
      var r = { FuncName: name };
      var keep = true;
      args.forEach(function (a, k) {
        var v = all[(i + k) % all.length];
        if (a === 'Url') v = address(name, v, i, self, prefix, marker);
        if (name === 'loadurl' && !refusedFolderText(v)) keep = false;
        r[a] = v;
      });
      if (keep) out.push(JSON.stringify(r));
    }
    // Not JSON, or not an object: never a command.
    out.push('{"FuncName":"' + name + '"', '{"FuncName":' + deepJson, '["FuncName","' + name + '"]',
             name + big, '\u0000{"FuncName":"' + name + '"}');
    return out;
  }

  window.__oxaHostile = { names: Object.keys(commands), requests: requests };
})();
