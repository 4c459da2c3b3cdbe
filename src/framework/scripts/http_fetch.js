// The `http` module of the global API object: a fetch(input, init) that sends
// the request through the host's fetch bridge and answers a standard Response
// whose body streams from the host piece by piece. It takes the web view's
// fetch arguments; two options of the bridge's own ride along in `init`:
// `connectTimeout` (milliseconds) and `maxRedirections` (the host follows no
// redirects whatever it says). `names.api` is the global API object's name.
(function (names) {
  "use strict";
  var api = window[names.api];
  if (!api) return;

  var NULL_BODY_STATUSES = [101, 103, 204, 205, 304];

  function invoke(cmd, args) {
    return window[names.api].core.invoke(cmd, args);
  }

  function abortReason(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException("The operation was aborted.", "AbortError");
  }

  // A promise that rejects when the signal aborts, and a way to stop listening.
  function whenAborted(signal) {
    var detach = function () {};
    var promise = new Promise(function (_, reject) {
      if (!signal) return;
      var onAbort = function () {
        reject(abortReason(signal));
      };
      signal.addEventListener("abort", onAbort);
      detach = function () {
        signal.removeEventListener("abort", onAbort);
      };
    });
    promise.catch(function () {});
    return { promise: promise, detach: detach };
  }

  // Response refuses statuses outside 200-599 and header values it cannot
  // carry; the page still gets the host's answer as faithfully as it can.
  function makeResponse(body, head) {
    var headers = new Headers();
    (head.headers || []).forEach(function (pair) {
      try {
        headers.append(pair[0], pair[1]);
      } catch (e) {
        // a name or value a Headers object cannot hold is left out
      }
    });
    var status = head.status;
    var constructible = status >= 200 && status <= 599;
    var response;
    try {
      response = new Response(body, { status: constructible ? status : 200, statusText: head.statusText, headers: headers });
    } catch (e) {
      response = new Response(body, { status: constructible ? status : 200, headers: headers });
      Object.defineProperty(response, "statusText", { value: head.statusText });
    }
    if (!constructible) {
      Object.defineProperty(response, "status", { value: status });
      Object.defineProperty(response, "ok", { value: false });
    }
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  }

  function bodyStream(rid, signal) {
    var finished = false;
    var controllerRef = null;
    var abort = null;

    function finish() {
      finished = true;
      if (abort) abort.detach();
    }

    function onAbort() {
      if (finished) return;
      finish();
      invoke("plugin:http|fetch_cancel_body", { rid: rid }).catch(function () {});
      if (controllerRef) controllerRef.error(abortReason(signal));
    }

    return new ReadableStream(
      {
        start: function (controller) {
          controllerRef = controller;
          if (signal) {
            abort = whenAborted(signal);
            abort.promise.catch(onAbort);
          }
        },
        pull: function (controller) {
          if (finished) return;
          return invoke("plugin:http|fetch_read_body", { rid: rid }).then(
            function (piece) {
              if (finished) return;
              if (piece.done) {
                finish();
                controller.close();
              } else {
                controller.enqueue(new Uint8Array(piece.data));
              }
            },
            function (error) {
              if (finished) return;
              finish();
              controller.error(error);
            }
          );
        },
        cancel: function () {
          if (finished) return;
          finish();
          return invoke("plugin:http|fetch_cancel_body", { rid: rid }).catch(function () {});
        },
      },
      // Read only what the page asks for, so the host's backpressure holds.
      { highWaterMark: 0 }
    );
  }

  async function fetch(input, init) {
    init = init || {};
    // The Request does the web view's own checks (URL, method, a body on
    // GET) and turns any kind of body into bytes with its content type.
    var request = new Request(input, init);
    var signal = request.signal;
    // A Request drops headers a page may not set; this bridge lets Origin
    // through on purpose, so the caller's headers are taken as given and the
    // host judges them.
    var given = init.headers !== undefined ? init.headers : input instanceof Request ? input.headers : undefined;
    var headers = new Headers(given);
    var contentType = request.headers.get("content-type");
    if (contentType !== null && !headers.has("content-type")) headers.set("content-type", contentType);

    if (signal.aborted) throw abortReason(signal);
    var bytes = request.body === null ? null : new Uint8Array(await request.arrayBuffer());
    if (signal.aborted) throw abortReason(signal);

    var clientConfig = {
      method: request.method,
      url: request.url,
      headers: Array.from(headers),
      data: bytes && bytes.length ? Array.from(bytes) : null,
    };
    if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
    if (init.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;

    var rid = await invoke("plugin:http|fetch", { clientConfig: clientConfig });
    if (signal.aborted) {
      invoke("plugin:http|fetch_cancel", { rid: rid }).catch(function () {});
      throw abortReason(signal);
    }

    var abort = whenAborted(signal);
    abort.promise.catch(function () {
      invoke("plugin:http|fetch_cancel", { rid: rid }).catch(function () {});
    });
    var head;
    try {
      head = await Promise.race([invoke("plugin:http|fetch_send", { rid: rid }), abort.promise]);
    } catch (error) {
      if (signal.aborted) throw abortReason(signal);
      throw error;
    } finally {
      abort.detach();
    }

    var noBody = NULL_BODY_STATUSES.indexOf(head.status) >= 0 || request.method === "HEAD";
    if (noBody) return makeResponse(null, head);
    return makeResponse(bodyStream(rid, signal), head);
  }

  api.http = Object.freeze({ fetch: fetch });
})
