// The page's alert, confirm and prompt on native dialogs.
//
// alert sends its text to the host, which shows a message dialog beside the
// page, and returns at once: the page's timers, polls and fetch callbacks
// keep running while the dialog is open (WebKit's own alert would stop every
// script of the page until it was dismissed).
//
// confirm and prompt stay on WebKit's own dialogs (yes/no, and one with a
// text entry), since their callers need the answer before they go on; the
// host lets them through only where the allow list grants the dialog
// commands. prompt answers the entry's text when accepted, null when not.
(function (names) {
  var ipc = window[names.bridge];
  var nativeConfirm = window.confirm,
    nativePrompt = window.prompt;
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
  window.prompt = function (message, value) {
    var answer = nativePrompt.call(window, text(arguments), value === undefined ? "" : String(value));
    return typeof answer === "string" ? answer : null;
  };
});
