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
inline constexpr const char* kIdentifier = "ai.ostrilon.desktop";
inline constexpr const char* kPackageName = "ostrilon-gui";
inline constexpr const char* kMainWindow = "main";

// The fetch bridge's allow patterns, in the order they are tried.
std::vector<std::string> fetch_scope_patterns();

// Throws when a fixed value fails to parse (start-up then stops).
fw::AppContext build_app_context(std::shared_ptr<const fw::AssetStore> assets);

}  // namespace ostrilon
