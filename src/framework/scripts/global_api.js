// The global API object window[names.api] with its `core` module, whose
// invoke(cmd, args) goes through the bridge (an absent argument object is
// sent as {}). Plugins add their own modules to it.
(function (names) {
  "use strict";
  var ipc = window[names.bridge];
  if (!ipc || window[names.api]) return;
  var api = {};
  api.core = Object.freeze({
    invoke: function (cmd, args) {
      return ipc.invoke(cmd, args === undefined ? {} : args);
    },
  });
  Object.defineProperty(window, names.api, { value: api, writable: false, configurable: false });
});
