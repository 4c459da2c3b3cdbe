// The shell plugin's module of the global API object: open(path) hands an
// outside address to the desktop's default handler.
(function (names) {
  var api = window[names.api],
    ipc = window[names.bridge];
  if (!api || !ipc) return;
  api.shell = Object.freeze({
    open: function (path) {
      return ipc.invoke("plugin:shell|open", { path: String(path) });
    },
  });
});
