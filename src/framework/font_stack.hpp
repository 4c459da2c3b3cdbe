// Font-family lists of the page, narrowed to the families this machine can
// draw.
//
// A web view resolves a CSS font-family list one family at a time, and asks
// the system's font configuration afresh for every family it has not found,
// at every size and weight the page uses. A list written for many desktops
// (the families of macOS, Windows, Android and several Linux desktops, then a
// generic family) therefore costs the first layout dozens of failed lookups
// on a machine that has none of them. The host knows what is installed, so it
// hands the page the same list without the families that cannot match, in
// the same order: what the engine finally draws with is unchanged, it just
// stops asking for fonts that are not there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// One list the page reads from a CSS custom property, for example
// {"--system-font-stack", "-apple-system, Roboto, \"Helvetica Neue\", sans-serif"}.
// The page keeps the full list as that property's fallback.
struct FontStack {
  std::string property;
  std::string families;
};

// Whether a family (unquoted, as the font configuration names it) can match
// an installed font.
using FontAvailable = std::function<bool(const std::string& family)>;

// The family names of a CSS font-family list, unquoted, in order. Blanks
// around names are dropped and runs of blanks inside an unquoted name become
// one, as CSS reads them.
std::vector<std::string> split_font_families(std::string_view list);

// The generic families of CSS, which the engine maps to a configured font of
// its own and never looks up by name.
bool is_generic_font_family(std::string_view family);

// The list without the families `available` refuses, written back as CSS
// (named families quoted, generic ones bare), or "" when nothing would be
// left: the page's own list then stands.
std::string narrowed_font_stack(std::string_view list, const FontAvailable& available);

// A style sheet that sets each stack's property on the root element to its
// narrowed list; a stack that would come out unchanged or empty is left out,
// and "" means there is nothing to set.
std::string font_stack_style(const std::vector<FontStack>& stacks, const FontAvailable& available);

// The font configuration's answer, for the web view's own engine: a family
// is available when a font of that name is installed, or when the
// configuration turns the name into some font other than the one it gives a
// name it does not know at all (an alias the user or the distribution set
// up, which the engine may take). Only the families that end up on the plain
// default font are refused. Loads the configuration when first asked, so it
// can be built on any thread; safe to call from one thread at a time.
FontAvailable installed_fonts();

}  // namespace fw
