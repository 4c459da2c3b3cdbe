// Links with target="_blank" to the outside world (http, https, mailto, tel)
// open in the desktop's default handler instead of a window we would not
// show: a click is traced up to its link, which is sent to the shell plugin
// and the click cancelled.
(function (names) {
  var ipc = window[names.bridge];
  if (!ipc) return;
  var outside = /^(https?:\/\/|mailto:|tel:)/;
  function listen() {
    if (!document.body) return;
    document.body.addEventListener("click", function (ev) {
      var el = ev.target;
      while (el && !(el.nodeType === 1 && el.localName === "a")) el = el.parentNode;
      if (!el) return;
      var href = typeof el.href === "string" ? el.href : el.getAttribute("href");
      if (href && outside.test(href) && el.target === "_blank") {
        ev.preventDefault();
        ipc.invoke("plugin:shell|open", { path: href }).catch(function (e) {
          console.error(e);
        });
      }
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", listen, { once: true });
  else listen();
});
