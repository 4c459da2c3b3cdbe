// The hidden bridge object: window[names.bridge].invoke(cmd, args) sends a
// command to the host with this launch's key and settles with the host's
// answer; a rejection is the host's bare text, never an Error object.
//
// `names` comes from the host: the bridge and handler names, the key, the
// address of the side channel for large texts (`parked`), the size above
// which an argument text travels there (`big`), the piece size of such an
// upload (`piece`) and the header that carries the key with it (`keyHeader`).
//
// Everything the bridge relies on is taken before any page script runs, so a
// page that later replaces JSON, btoa, fetch or the handler cannot see the
// key or forge an answer.
(function (names) {
  "use strict";
  if (window[names.bridge]) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[names.handler];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var KEY = names.key;
  var stringify = JSON.stringify,
    parse = JSON.parse,
    toB64 = window.btoa.bind(window);
  var fromCharCode = String.fromCharCode,
    P = Promise,
    isView = ArrayBuffer.isView,
    AB = ArrayBuffer;
  var defineProperty = Object.defineProperty,
    freeze = Object.freeze;
  // Large answers and arguments travel through the app's scheme instead of
  // the message itself (the host parks them).
  var fetchBody = (function (f, statusOf) {
    return function (url, init, read) {
      return f(url, init).then(function (resp) {
        if (statusOf.call(resp) !== 200) throw "the answer is no longer available";
        return read.call(resp);
      });
    };
  })(window.fetch.bind(window), Object.getOwnPropertyDescriptor(window.Response.prototype, "status").get);
  var textOf = window.Response.prototype.text,
    bufferOf = window.Response.prototype.arrayBuffer;
  var U8 = Uint8Array;
  // Appending one by one keeps the array packed, as JSON.parse makes it, and
  // is several times faster than Array.from here.
  function toArray(u8) {
    var a = [],
      n = u8.length;
    for (var i = 0; i < n; i++) a[i] = u8[i];
    return a;
  }
  var PARKED = names.parked,
    BIG = names.big,
    PIECE = names.piece,
    KEY_HEADER = names.keyHeader;
  function base64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000) s += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toB64(s);
  }
  function text(e) {
    return String(e && e.message !== undefined ? e.message : e);
  }
  function send(msg, resolve, reject) {
    function settle(r) {
      if (r.ok) resolve(r.value);
      else reject(r.error);
    }
    post(msg)
      .then(function (reply) {
        var r = parse(reply);
        if (typeof r.parked !== "string") {
          settle(r);
          return;
        }
        if (r.bytes) {
          return fetchBody(PARKED + r.parked, { cache: "no-store" }, bufferOf).then(function (b) {
            resolve(toArray(new U8(b)));
          });
        }
        return fetchBody(PARKED + r.parked, { cache: "no-store" }, textOf).then(function (t) {
          settle(parse(t));
        });
      })
      .then(null, function (e) {
        reject(text(e));
      });
  }
  // Hands a large argument text to the host ahead of the call, in pieces so
  // that no single request body weighs on the host's main loop; the call
  // then names the text by the id the host answered with.
  function upload(msg, field, resolve, reject) {
    var all = msg[field],
      at = 0,
      id = "";
    var headers = {};
    headers[KEY_HEADER] = KEY;
    function next() {
      var end = at + PIECE < all.length ? at + PIECE : all.length;
      var last = all.charCodeAt(end - 1);
      if (end < all.length && last >= 0xd800 && last <= 0xdbff) end--; // keep a surrogate pair whole
      var piece = all.slice(at, end);
      at = end;
      fetchBody(PARKED + id, { method: "POST", cache: "no-store", headers: headers, body: piece }, textOf).then(
        function (got) {
          id = got;
          if (at < all.length) {
            next();
            return;
          }
          delete msg[field];
          msg[field + "Ref"] = id;
          send(msg, resolve, reject);
        },
        function (e) {
          reject(text(e));
        },
      );
    }
    next();
  }
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var msg = { key: KEY, cmd: String(cmd) };
      try {
        if (args instanceof AB) msg.raw = base64(new U8(args));
        else if (isView(args)) msg.raw = base64(new U8(args.buffer, args.byteOffset, args.byteLength));
        else if (args !== undefined) msg.args = stringify(args);
      } catch (e) {
        reject(text(e));
        return;
      }
      var field = msg.args !== undefined ? "args" : msg.raw !== undefined ? "raw" : null;
      if (field && msg[field].length > BIG) upload(msg, field, resolve, reject);
      else send(msg, resolve, reject);
    });
  }
  defineProperty(window, names.bridge, {
    value: freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
});
