// The fetch bridge: the "http" plugin whose commands let the page send
// HTTP requests from the host, inside the URL scopes of the allow list.
//
//   fetch            {clientConfig:{method, url, headers:[[name,value]...],
//                     data:[bytes]|null, connectTimeout?, maxRedirections?}}
//                    -> rid (a number). Checks scope, method and headers;
//                    sends nothing yet.
//   fetch_send       {rid} -> {headers:[[name,value]...], rid, status,
//                    statusText, url} once the response head has arrived.
//   fetch_read_body  {rid} -> {data:[bytes], done}: the next piece of the
//                    body, or done:true (with no data) at its end.
//   fetch_cancel     {rid} -> null: abandons the request before its head.
//   fetch_cancel_body {rid} -> null: abandons the body being read.
//
// The bridge follows no redirects (a 3xx is answered as it is), verifies TLS
// always, speaks only http and https, gives up connecting after a time, and
// holds at most a few pieces of any body: a transfer whose unread data
// reaches the limit is paused until the page reads again.
#pragma once

#include "app.hpp"
#include "http_options.hpp"

#include <memory>
#include <string>

namespace fw {

std::unique_ptr<Plugin> http_plugin(HttpOptions options, std::shared_ptr<HttpProbe> probe = nullptr);

// The page-side script that adds `http.fetch` to the global API object.
const std::string& http_fetch_script();

}  // namespace fw
