#include "text/text.hpp"

#include <array>
#include <cstring>

namespace text {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool has(std::string_view chars, char c) { return chars.find(c) != std::string_view::npos; }
}  // namespace

// ---- ASCII ----

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  // The length test comes first, since substr would merely shorten a string smaller than the
  // prefix.
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_start(std::string_view s, std::string_view chars) {
  while (!s.empty() && has(chars, s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_end(std::string_view s, std::string_view chars) {
  while (!s.empty() && has(chars, s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s, std::string_view chars) { return trim_end(trim_start(s, chars), chars); }

std::string folder_slug(std::string_view name) {
  std::string s;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum)
      s.push_back(ascii_lower(c));
    else if (!s.empty() && s.back() != '-')
      s.push_back('-');
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s.empty() ? "app" : s;
}

// ---- hex ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character gives -1, so callers must test before using the value as a digit.
  return -1;
}

std::string hex_encode(const uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHexDigits[data[i] >> 4]);
    out.push_back(kHexDigits[data[i] & 15]);
  }
  return out;
}

// ---- UTF-8 ----

void utf8_append(std::string& out, uint32_t cp) {
  // `cp` must be a valid code point, as nothing here checks it. U+20AC takes the three-byte branch
  // and becomes E2 82 AC.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns the length of a valid sequence, or minus the number of bytes to skip as one error. E2 82
// 41 gives -2, so 41 is looked at afresh. `i` must lie inside `s`.
int utf8_step(std::string_view s, std::size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) return 1;
  int need;
  // These bounds narrow only the second byte: E0 and F0 would otherwise admit overlong forms, ED
  // surrogates, and F4 values above U+10FFFF. The loop widens them again for later bytes.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF)
    need = 1;
  else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (b >= 0xE1 && b <= 0xEC)
    need = 2;
  else if (b == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b >= 0xEE && b <= 0xEF)
    need = 2;
  else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3)
    need = 3;
  else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else
    return -1;
  for (int k = 1; k <= need; ++k) {
    // Input that ends inside a sequence is invalid too: a final E2 82 gives -2.
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<uint8_t>(s[i + k]);
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

uint32_t utf8_next(std::string_view s, std::size_t& i) {
  int len = utf8_step(s, i);
  if (len < 0) {
    i += static_cast<std::size_t>(-len);
    return 0xFFFD;
  }
  auto b = [&](int k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + static_cast<std::size_t>(k)])); };
  uint32_t cp = len == 1 ? b(0) : b(0) & (0x7Fu >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case for text files; skip them 8 at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A set top bit marks a non-ASCII byte somewhere in the word; the step function then
      // advances one character and the word test is tried again.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The skip can land exactly on the end, where utf8_step() would read past the view.
    if (i >= s.size()) break;
    int n = utf8_step(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// A null `out` means count only; the returned length is the same either way.
std::size_t Utf8Lossy::emit_replacement(std::string* out) {
  if (out) out->append(kReplacement, 3);
  return 3;
}

// Returns the number of output bytes this call produced. needed_ is the count of continuation
// bytes the open sequence requires, seen_ how many have arrived, and pending_ holds the bytes so
// far. E2 82 in one call produces 0, and AC in the next produces 3.
std::size_t Utf8Lossy::feed(const uint8_t* p, std::size_t n, std::string* out) {
  std::size_t produced = 0;
  std::size_t i = 0;
  while (i < n) {
    if (needed_ == 0) {
      // Long runs of ASCII are the common case (and all of /dev/zero).
      std::size_t start = i;
      while (i + 32 <= n) {
        uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
        i += 32;
      }
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
      while (i < n && p[i] < 0x80) ++i;
      if (i > start) {
        if (out) out->append(reinterpret_cast<const char*>(p + start), i - start);
        produced += i - start;
      }
      if (i == n) break;
      uint8_t b = p[i++];
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed bound stays in the object, so it still applies when the second byte comes
        // with the next call.
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
      } else {
        produced += emit_replacement(out);
        continue;
      }
      pending_[0] = b;
      seen_ = 0;
      continue;
    }
    uint8_t b = p[i];
    if (b < lower_ || b > upper_) {
      // The open sequence ends here; this byte starts afresh (not consumed).
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      produced += emit_replacement(out);
      // With needed_ back at 0, the next round reads the same byte as a possible lead. E2 41 thus
      // gives one replacement and then "A".
      continue;
    }
    ++i;
    lower_ = 0x80;
    upper_ = 0xBF;
    pending_[++seen_] = b;
    if (seen_ == needed_) {
      // Bytes are written only once the sequence is complete, so `out` never receives part of a
      // character.
      if (out) out->append(reinterpret_cast<const char*>(pending_), needed_ + 1);
      produced += needed_ + 1;
      needed_ = seen_ = 0;
    }
  }
  return produced;
}

// Turns a sequence still open at the end into one replacement and resets the state, leaving the
// decoder ready for new input.
std::size_t Utf8Lossy::finish(std::string* out) {
  if (needed_ == 0) return 0;
  needed_ = seen_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  return emit_replacement(out);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first estimate only: each bad byte may grow to three.
  out.reserve(bytes.size());
  Utf8Lossy d;
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out);
  d.finish(&out);
  return out;
}

// Runs the same decoder without output, so the count matches the size of utf8_lossy() for the same
// bytes.
std::size_t utf8_lossy_length(std::string_view bytes) {
  Utf8Lossy d;
  std::size_t n = d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr);
  return n + d.finish(nullptr);
}

// ---- JSON ----

void append_json_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The unsigned type matters: bytes from 0x80 up must compare above 0x20 to pass through
    // unescaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0f];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

void append_json_bytes(std::string& out, const uint8_t* data, std::size_t size) {
  // Each byte's digits and the comma after them sit in a four-byte slot; a
  // byte is then one fixed four-byte copy and a cursor step by its real
  // length, and the slack at the end absorbs the last copy.
  struct Digits {
    std::array<char, 4 * 256> text{};
    std::array<uint8_t, 256> len{};
  };
  static const Digits d = [] {
    Digits t;
    for (int b = 0; b < 256; ++b) {
      std::string s = std::to_string(b) + ",";
      // The longest entry, "255,", exactly fills its slot; "7," has length 2 and leaves two zero
      // bytes.
      std::memcpy(&t.text[b * 4], s.data(), s.size());
      t.len[b] = static_cast<uint8_t>(s.size());
    }
    return t;
  }();
  // Without this case the closing bracket would overwrite the opening one, as there is no last
  // comma.
  if (size == 0) {
    out += "[]";
    return;
  }
  std::size_t at = out.size();
  // Room for the bracket, at most four characters per byte, and slack.
  out.resize(at + 1 + size * 4 + 4);
  char* p = out.data() + at;
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    // Copies past the real length are overwritten by the next entry or cut off by the final
    // resize.
    std::memcpy(p, &d.text[data[i] * 4], 4);
    p += d.len[data[i]];
  }
  // Bytes 1 and 23 have produced "[1,23," by now, which becomes "[1,23]".
  p[-1] = ']';  // in place of the last comma
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string json_byte_array(const uint8_t* data, std::size_t size) {
  std::string out;
  append_json_bytes(out, data, size);
  return out;
}

}  // namespace text
