// The page's alert and confirm on native dialogs.
//
// alert sends its text to the host, which shows a message dialog beside the
// page, and returns at once: the page's timers, polls and fetch callbacks
// keep running while the dialog is open (WebKit's own alert would stop every
// script of the page until it was dismissed).
//
// confirm stays on WebKit's own yes/no dialog, since its caller needs the
// answer before it goes on; the host lets it through only where the allow
// list grants the dialog commands.
(function (names) {
  var ipc = window[names.bridge];
  var nativeConfirm = window.confirm;
  function text(args) {
    return args.length ? String(args[0]) : "";
  }
  window.alert = function (message) {
    var t = text(arguments);
    if (ipc) ipc.invoke("plugin:dialog|message", { message: t }).then(null, function () {});
  };
  window.confirm = function (message) {
    return nativeConfirm.call(window, text(arguments)) === true;
  };
});
