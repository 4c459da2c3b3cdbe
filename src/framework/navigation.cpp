#include "navigation.hpp"

#include "text/text.hpp"

#include <cctype>

namespace fw {

namespace {
// The scheme in lower case, or "" when the text has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string s;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    s.push_back(text::ascii_lower(c));
  }
  return s;
}
}  // namespace

bool is_app_page(std::string_view uri, std::string_view scheme) {
  std::string own = scheme_of(std::string(scheme) + ":");
  if (own.empty() || scheme_of(uri) != own) return false;
  std::string_view rest = uri.substr(own.size() + 1);
  constexpr std::string_view host = "//localhost";
  if (rest.substr(0, host.size()) != host) return false;
  rest.remove_prefix(host.size());
  // The authority ends here: a longer host ("localhost.evil") or a port is
  // another origin.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_external_link(std::string_view uri) {
  std::string s = scheme_of(uri);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool navigation_allowed(std::string_view uri, std::string_view scheme) {
  if (is_app_page(uri, scheme)) return true;
  std::string s = scheme_of(uri);
  if (s == "about") {
    // Only the two local documents a frame is made of; any other about: page is not ours to show.
    std::string_view rest = uri.substr(s.size() + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest == "blank" || rest == "srcdoc";
  }
  return s == "data" || s == "blob";
}

bool is_page_download(std::string_view uri, std::string_view origin) {
  std::string s = scheme_of(uri);
  if (s == "data") return true;
  if (s != "blob") return false;
  std::string_view inner = uri.substr(s.size() + 1);
  return inner.size() > origin.size() && text::ascii_istarts_with(inner, origin) && inner[origin.size()] == '/';
}

std::string app_url(std::string_view origin, std::string_view page) {
  std::string url(origin);
  if (page.empty() || page[0] != '/') url += '/';
  url += page;
  return url;
}

}  // namespace fw
