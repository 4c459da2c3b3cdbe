// Which addresses the window may show itself and which it hands to the
// desktop: the app's own pages stay inside, links meant for the outside world
// go to the system's default handler, and everything else is refused. The
// app's pages are those of its own scheme on the host "localhost".
#pragma once

#include <string>
#include <string_view>

namespace fw {

// True for a page of the app's own origin (SCHEME://localhost/...; the
// scheme compared without regard to case, as URLs do).
bool is_app_page(std::string_view uri, std::string_view scheme);

// True for the addresses the desktop may open for us: http, https, mailto
// and tel (scheme compared without regard to case).
bool is_external_link(std::string_view uri);

// Whether a frame of the window may navigate to `uri`: the app's own pages,
// and the local documents frames are made of (about:blank, about:srcdoc, data:, blob:).
bool navigation_allowed(std::string_view uri, std::string_view scheme);

// Whether a download of `uri` is one the app's own page made for the user:
// a data: address, or a blob: address of the app's own origin
// (`origin`, SCHEME://localhost). Blobs of any other origin (a sandboxed
// preview's are "blob:null/...") and addresses of the outside world are not.
bool is_page_download(std::string_view uri, std::string_view origin);

// The full address of a window's page ("index.html" -> ORIGIN/index.html).
std::string app_url(std::string_view origin, std::string_view page);

}  // namespace fw
