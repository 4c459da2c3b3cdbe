// The dialog plugin's module of the global API object: message(text, {title})
// settles once the dialog is dismissed, confirm(text, {title}) with the
// user's yes (true) or no (false).
(function (names) {
  var api = window[names.api],
    ipc = window[names.bridge];
  if (!api || !ipc) return;
  function opts(message, o) {
    var a = { message: String(message) };
    if (o && o.title !== undefined) a.title = String(o.title);
    return a;
  }
  api.dialog = Object.freeze({
    message: function (message, o) {
      return ipc.invoke("plugin:dialog|message", opts(message, o));
    },
    confirm: function (message, o) {
      return ipc.invoke("plugin:dialog|confirm", opts(message, o));
    },
  });
});
