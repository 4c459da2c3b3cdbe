#include "main/config.hpp"

#include "service_hosts.hpp"  // generated from config/service-hosts.json

#include <cstdint>
#include <stdexcept>

namespace ostrilon {

namespace {

const uint8_t kDefaultIcon[32 * 32 * 4] = {
#include "main/icon_32x32.inc"
};

// Only the plugin commands the page and the plugins' own page scripts call
// are granted; the framework offers no others.
struct Grant {
  const char* command;
  bool scoped;
};
constexpr Grant kGrants[] = {
    {"plugin:shell|execute", false},
    {"plugin:shell|spawn", false},
    {"plugin:shell|open", false},
    {"plugin:dialog|message", false},
    {"plugin:dialog|confirm", false},
    {"plugin:dialog|prompt", false},
    {"plugin:clipboard|write_text", false},
    {"plugin:http|fetch", false},
    {"plugin:http|fetch", true},
    {"plugin:http|fetch_send", false},
    {"plugin:http|fetch_read_body", false},
    {"plugin:http|fetch_cancel", false},
    {"plugin:http|fetch_cancel_body", false},
};

}  // namespace

std::vector<fw::FontStack> page_font_stacks() {
  return {
      {"--system-font-stack",
       "-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Oxygen, Ubuntu, Cantarell, \"Fira Sans\", "
       "\"Droid Sans\", \"Helvetica Neue\", sans-serif"},
      {"--code-font-stack", "source-code-pro, Menlo, Monaco, Consolas, \"Courier New\", monospace"},
      {"--message-code-font-stack", "ui-monospace, \"DejaVu Sans Mono\", monospace"},
  };
}

std::vector<std::string> fetch_scope_patterns() {
  const std::string production = OSTRILON_HOST_PRODUCTION;
  const std::string second = OSTRILON_HOST_SECOND;
  const std::string google = OSTRILON_HOST_GOOGLE_API;
  return {
      "https://" + production + "/**",
      "https://canary." + production + "/**",
      "https://" + second + "/**",
      "https://canary." + second + "/**",
      "http://localhost:*/**",
      "http://127.0.0.1:*/**",
      "https://" + google + "/**",
      "https://*/*",
      "http://*/*",
  };
}

fw::AppContext build_app_context(std::shared_ptr<const fw::AssetStore> assets) {
  auto version = fw::parse_semver(kVersion);
  if (!version) throw std::runtime_error(std::string("invalid version text: ") + kVersion);

  fw::AppContext ctx;
  ctx.identity = fw::Identity{kProductName, kVersion, *version, kIdentifier};
  // How the page and the host name each other: the app's scheme, the message
  // handler and key header of the channel, and the page's global objects.
  ctx.names = fw::ChannelNames{"ostrilon", "ostrilonIpc", "X-Ostrilon-Key", "__OSTRILON_IPC__", "__OSTRILON__"};
  // Kept for packaging; nothing at run time reads it (the installed desktop
  // file takes the same description from kDescription).
  ctx.package = fw::PackageInfo{kProductName, *version, kAuthors, kDescription, kPackageName};

  fw::WindowConfig window;
  window.label = kMainWindow;
  window.url = "index.html";
  window.title = kProductName;
  window.width = 900;
  window.height = 700;
  window.min_width = 500;
  window.min_height = 400;
  ctx.windows.push_back(window);

  // Read by no host of ours: the app always loads its embedded pages, and a
  // development-server mode would load this address instead.
  ctx.dev_url = "http://localhost:3000/";
  // The bundle's icon list; the window uses the built-in default icon. The
  // build makes icons/icon.icns and icons/icon.ico from the PNGs (tools/
  // icon_pack.cpp) and installs the PNGs into the hicolor theme.
  ctx.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  ctx.global_api = true;
  ctx.csp = std::nullopt;

  ctx.scopes.push_back(fw::UrlScope{fetch_scope_patterns(), {}});
  for (const Grant& g : kGrants) {
    fw::AclEntry entry;
    entry.command = g.command;
    entry.local = true;
    entry.windows = {kMainWindow};
    if (g.scoped) entry.scope = 0;
    ctx.acl.push_back(std::move(entry));
  }

  ctx.assets = std::move(assets);
  ctx.default_icon = fw::Icon{32, 32, kDefaultIcon};
  ctx.font_stacks = page_font_stacks();
  return ctx;
}

}  // namespace ostrilon
