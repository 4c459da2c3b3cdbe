// The application context: identity, the one window, the allow list for
// plugin commands, the fetch bridge's URL scope, the embedded assets and the
// default window icon. Fixed at build time; assembled once at start-up.
#pragma once

#include "framework/app.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ostrilon {

inline constexpr const char* kProductName = "Ostrilon AI";
inline constexpr const char* kVersion = "0.1.0";
// Also the name of the installed desktop file and icons, and the window's
// application id (the build reads these values from this file).
inline constexpr const char* kIdentifier = "ai.ostrilon.desktop";
inline constexpr const char* kPackageName = "ostrilon-gui";
inline constexpr const char* kAuthors = "Ostrilon AI";
inline constexpr const char* kDescription = "Ostrilon AI Desktop Application";
inline constexpr const char* kMainWindow = "main";

// The fetch bridge's allow patterns, in the order they are tried.
std::vector<std::string> fetch_scope_patterns();

// The page's font lists by the custom property its style sheets read them
// from, each exactly the list the style sheets fall back on (the window
// narrows it to the installed families).
std::vector<fw::FontStack> page_font_stacks();

// Throws when a fixed value fails to parse (start-up then stops).
fw::AppContext build_app_context(std::shared_ptr<const fw::AssetStore> assets);

}  // namespace ostrilon
