// Just enough of the protobuf wire format for the test pages: requests built field by field,
// answers read into {field number: [values]} (numbers for varints, byte arrays otherwise).
var proto = (function () {
  function varint(n) {
    var out = [];
    while (n >= 0x80) { out.push((n % 0x80) | 0x80); n = Math.floor(n / 0x80); }
    out.push(n);
    return out;
  }
  function key(field, wire) { return varint(field * 8 + wire); }
  function utf8(text) { return Array.from(new TextEncoder().encode(text)); }
  // Field builders; each returns an array of bytes.
  function bytes(field, data) { return key(field, 2).concat(varint(data.length), Array.from(data)); }
  function str(field, text) { return bytes(field, utf8(text)); }
  function msg(field, parts) { return bytes(field, [].concat.apply([], parts || [])); }
  function num(field, n) { return key(field, 0).concat(varint(n)); }
  function bool(field, b) { return num(field, b ? 1 : 0); }
  function decode(data) {
    var out = {}, i = 0;
    function readVarint() {
      var n = 0, scale = 1, b;
      do { b = data[i++]; n += (b & 0x7f) * scale; scale *= 128; } while (b & 0x80);
      return n;
    }
    while (i < data.length) {
      var k = readVarint(), field = Math.floor(k / 8), wire = k % 8, value;
      if (wire === 0) value = readVarint();
      else if (wire === 2) { var len = readVarint(); value = data.slice(i, i + len); i += len; }
      else if (wire === 1) { value = data.slice(i, i + 8); i += 8; }
      else throw new Error('wire type ' + wire);
      (out[field] = out[field] || []).push(value);
    }
    return out;
  }
  function text(data) { return new TextDecoder().decode(new Uint8Array(data)); }
  function toBase64(data) { var s = ''; data.forEach(function (b) { s += String.fromCharCode(b); }); return btoa(s); }
  function fromBase64(text) { return Array.from(atob(text), function (c) { return c.charCodeAt(0); }); }

  // Requests posted over the page's channel, each answered by the event carrying its id.
  var pending = {}, nextId = 1000, listeners = [];
  document.addEventListener('JovProtoMessageReceived', function (e) {
    var bytes = fromBase64(e.detail), answer = decode(bytes);
    var id = answer[1] ? answer[1][0] : undefined;
    if (answer[1000]) { listeners.forEach(function (l) { l(answer); }); return; }
    if (id !== undefined && pending[id]) { var p = pending[id]; delete pending[id]; p({fields: answer, bytes: bytes}); }
  });
  // Sends request member `member` with its `parts`; resolves to {fields, bytes} of the answer.
  function ask(member, parts) {
    var id = nextId++;
    var request = num(1, id).concat(msg(member, parts));
    return new Promise(function (resolve) {
      pending[id] = resolve;
      window.ipc.postMessage(toBase64(request));
    });
  }
  // Tells the test that check `id` passed: a request with that id and no request member.
  function pass(id) { window.ipc.postMessage(toBase64(num(1, id))); }
  function fail(what) { window.ipc.postMessage('failed: ' + what); }
  return {str: str, bytes: bytes, msg: msg, num: num, bool: bool, decode: decode, text: text, ask: ask,
          pass: pass, fail: fail, onNotification: function (l) { listeners.push(l); }};
})();
