// The page's navigator.clipboard.writeText through the host's clipboard.
//
// WebKit's own writeText is refused unless a click happened a moment ago,
// so a copy that follows an awaited request (sharing a room first makes it
// shareable) would fail. This script is injected into the app's own top
// frame only; a subframe (a previewed document) keeps WebKit's rule. A call
// the host refuses rejects as WebKit's does, with a NotAllowedError.
(function (names) {
  var ipc = window[names.bridge];
  var clipboard = window.navigator && window.navigator.clipboard;
  if (!ipc || !clipboard) return;
  var P = Promise,
    Exception = window.DOMException;
  function refused(message) {
    return Exception ? new Exception(message, "NotAllowedError") : new Error(message);
  }
  Object.defineProperty(clipboard, "writeText", {
    configurable: true,
    writable: true,
    value: function writeText(text) {
      if (!arguments.length) return P.reject(new TypeError("writeText needs the text to copy"));
      return ipc.invoke("plugin:clipboard|write_text", { text: String(text) }).then(
        function () {
          return undefined;
        },
        function (e) {
          throw refused(String(e));
        },
      );
    },
  });
});
