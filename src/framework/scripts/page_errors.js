// End-to-end builds only: collects the page's uncaught errors and unhandled
// rejections into window.__e2ePageErrors, where the test harness reads them.
// It runs before every other script, so none goes unseen.
(function () {
  var errors = [];
  Object.defineProperty(window, "__e2ePageErrors", { value: errors });
  // WebKit's stacks hold the frames only, so the name and message go first.
  function describe(value) {
    try {
      if (value instanceof Error) return value.name + ": " + value.message + "\n" + (value.stack || "");
      return String(value);
    } catch (e) {
      return "(unprintable)";
    }
  }
  window.addEventListener("error", function (event) {
    errors.push({
      kind: "error",
      message: String(event.message),
      source: String(event.filename || ""),
      line: event.lineno || 0,
      stack: describe(event.error),
    });
  });
  window.addEventListener("unhandledrejection", function (event) {
    errors.push({ kind: "unhandledrejection", message: describe(event.reason) });
  });
})
