#include "font_stack.hpp"

#include "text/text.hpp"

#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>

namespace fw {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void finish_name(std::string& name, bool quoted, std::vector<std::string>& out) {
  if (!quoted) {
    while (!name.empty() && is_blank(name.back())) name.pop_back();
  }
  if (!name.empty()) out.push_back(name);
  name.clear();
}

std::string css_family(const std::string& family) {
  if (is_generic_font_family(family)) return family;
  std::string out = "\"";
  for (char c : family) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::vector<std::string> split_font_families(std::string_view list) {
  std::vector<std::string> out;
  std::string name;
  bool quoted = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (c == '"' || c == '\'') {
      char quote = c;
      quoted = true;
      for (++i; i < list.size() && list[i] != quote; ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) ++i;
        name.push_back(list[i]);
      }
    } else if (c == ',') {
      finish_name(name, quoted, out);
      quoted = false;
    } else if (is_blank(c)) {
      if (!name.empty() && !quoted && !is_blank(name.back())) name.push_back(' ');
    } else {
      name.push_back(c);
    }
  }
  finish_name(name, quoted, out);
  return out;
}

bool is_generic_font_family(std::string_view family) {
  static constexpr std::array<std::string_view, 5> kGeneric = {"serif", "sans-serif", "monospace", "cursive",
                                                               "fantasy"};
  std::string lower = text::ascii_lower(family);
  for (std::string_view g : kGeneric) {
    if (lower == g) return true;
  }
  // The engine's own keywords name its configured fonts too.
  return lower.rfind("-webkit-", 0) == 0;
}

std::string narrowed_font_stack(std::string_view list, const FontAvailable& available) {
  std::string out;
  for (const std::string& family : split_font_families(list)) {
    if (!is_generic_font_family(family) && !available(family)) continue;
    if (!out.empty()) out += ", ";
    out += css_family(family);
  }
  return out;
}

std::string font_stack_style(const std::vector<FontStack>& stacks, const FontAvailable& available) {
  std::string body;
  for (const FontStack& stack : stacks) {
    std::string narrowed = narrowed_font_stack(stack.families, available);
    std::string whole = narrowed_font_stack(stack.families, [](const std::string&) { return true; });
    if (narrowed.empty() || narrowed == whole) continue;
    body += stack.property + ": " + narrowed + ";";
  }
  return body.empty() ? std::string() : ":root {" + body + "}";
}

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// A name no font carries, so its match is the configuration's plain default.
constexpr const char* kUnknownFamily = "font-stack-probe-no-such-family";

// The file of the font the configuration picks for a family name, as the
// engine would ask for it (the configuration's substitutions, then its
// defaults).
std::string matched_file(FcConfig* config, const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return {};
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  FcChar8* file = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return {};
  return reinterpret_cast<const char*>(file);
}

bool has_family(FcConfig* config, const std::string& family) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return false;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern.get(), objects);
  bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  return found;
}

}  // namespace

FontAvailable installed_fonts() {
  struct State {
    bool loaded = false;
    FcConfig* config = nullptr;  // the current configuration, owned by fontconfig
    std::string fallback;
  };
  auto state = std::make_shared<State>();
  return [state](const std::string& family) {
    if (!state->loaded) {
      state->loaded = true;
      if (FcInit()) {
        state->config = FcConfigGetCurrent();
        state->fallback = matched_file(state->config, kUnknownFamily);
      }
    }
    // Without a configuration nothing can be told apart: keep every family.
    if (!state->config || state->fallback.empty()) return true;
    return has_family(state->config, family) || matched_file(state->config, family) != state->fallback;
  };
}

}  // namespace fw
