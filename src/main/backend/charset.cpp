/*
 * Turns the raw bytes of an HTTP reply into UTF-8 text. A Content-Type value is first reduced to a
 * canonical encoding name through the label table, and decode then uses that name to pick a
 * decoder, unless a byte-order mark at the front of the body settles the matter. UTF-16,
 * windows-1252 and x-user-defined are decoded by hand here, and the names in the iconv table go
 * through the C library. Bad input does not raise an error: it shows up in the text as U+FFFD, and
 * a header that cannot be used means UTF-8. The code keeps no state between calls, since its
 * tables are constant.
 */
#include "main/backend/charset.hpp"

#include "text/text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrilon::backend::charset {

namespace {

// One row of the label table. The label must be written in lower case, because the lookup lowers
// its input and then compares exactly. The encoding must be spelled exactly as decode and the
// iconv table spell it, or the body falls through to the UTF-8 fallback.
struct Label {
  std::string_view label, encoding;
};

// The encoding labels browsers recognise, each with the encoding it names.
// clang-format off
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicode-1-1", "UTF-16LE"}, {"unicode11", "UTF-16LE"},
    {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};
// clang-format on

// The legacy encodings decoded through the C library's converters, by the
// name iconv knows them under.
constexpr std::pair<std::string_view, const char*> kIconvNames[] = {
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GBK"},
    {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
};

// windows-1252 differs from Latin-1 only in 0x80-0x9F.
constexpr uint16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// U+FFFD, the replacement character, as its three UTF-8 bytes, so it can be appended straight to
// the output.
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// Reads the body two bytes at a time and joins surrogate pairs, with the lead half kept in `lead`
// until the next unit arrives. A lone half, in either order, becomes U+FFFD. The caller removes
// the byte-order mark first, since one left in place would be decoded as an ordinary character.
std::string decode_utf16(std::string_view b, bool big_endian) {
  std::string out;
  out.reserve(b.size());
  std::optional<uint16_t> lead;
  std::size_t i = 0;
  // The bound is on i + 1, so an odd last byte is left unread here and i still points at it when
  // the loop ends.
  for (; i + 1 < b.size(); i += 2) {
    // The cast to an unsigned byte comes first because char may be signed: 0xE9 would otherwise
    // widen to a negative number and spoil the upper half of the unit.
    auto b0 = static_cast<uint8_t>(b[i]), b1 = static_cast<uint8_t>(b[i + 1]);
    uint16_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead) {
      // The lead is copied out and cleared before the test, so it is used up whether or not a
      // trail follows. The current unit may then become the new lead.
      uint16_t l = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        text::utf8_append(out, 0x10000 + ((l - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out += kReplacement;  // the unit after a lone lead is read afresh
    }
    // A lead half produces no output yet, since what it stands for depends on the next unit.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A trail half with no lead before it. The valid pairs have already been handled above and
      // never get this far.
      out += kReplacement;
    } else {
      text::utf8_append(out, unit);
    }
  }
  // Input that stops in the middle of a character gets one U+FFFD, even when both a waiting lead
  // and an odd byte are left over.
  if (lead || i < b.size()) out += kReplacement;
  return out;
}

// Maps each byte to one code point and cannot fail. Only 0x80 to 0x9F goes through the table, so
// 0x80 becomes U+20AC, while 0xE9 is its own code point, U+00E9.
std::string decode_1252(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (char ch : b) {
    auto c = static_cast<uint8_t>(ch);
    text::utf8_append(out, c >= 0x80 && c <= 0x9F ? k1252High[c - 0x80] : c);
  }
  return out;
}

// Keeps ASCII as it is and moves the upper half of the byte range into the private use area: 0x80
// becomes U+F780 and 0xFF becomes U+F7FF. The original byte can therefore be recovered from the
// text.
std::string decode_user_defined(std::string_view b) {
  std::string out;
  for (char ch : b) {
    auto c = static_cast<uint8_t>(ch);
    text::utf8_append(out, c < 0x80 ? c : 0xF780 + c - 0x80);
  }
  return out;
}

// Feeds the body through iconv in output chunks of 4096 bytes. iconv moves `in` and `in_left` on
// by itself, so after an error they mark the spot where conversion stopped and the loop can carry
// on from there.
std::string decode_iconv(std::string_view b, const char* name) {
  iconv_t cd = iconv_open("UTF-8", name);
  // iconv_open reports failure as -1 cast to its handle type, not as null. A C library without
  // this converter leads to the same UTF-8 reading that decode uses for an unknown name.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::utf8_lossy(b);
  std::string out;
  std::vector<char> buf(4096);
  // iconv takes a pointer to non-const char for historical reasons but only reads the input, so
  // the cast does not lead to writes into the caller's view.
  char* in = const_cast<char*>(b.data());
  std::size_t in_left = b.size();
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Whatever was converted before an error is kept, so the append has to come before the result
    // is examined.
    out.append(buf.data(), o - buf.data());
    if (r != static_cast<std::size_t>(-1)) continue;
    // The output buffer is full, which is not a fault in the input. The next round starts with an
    // empty buffer and the remaining bytes.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // a sequence cut off by the end of the body
    ++in;                        // EILSEQ: skip the byte and go on
    --in_left;
  }
  // A call without input makes iconv write out anything it still holds, such as a character kept
  // back in case a combining mark followed. Without it the last character of the text could be
  // lost.
  char* o = buf.data();
  std::size_t o_left = buf.size();
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf.data(), o - buf.data());
  iconv_close(cd);
  return out;
}

// Tells whether the text is an HTTP token: not empty, visible ASCII, and free of the separator
// characters. The slash is one of those separators, which is what makes a media type with two
// slashes fail.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// Ignores case and surrounding blanks, so " Latin1 " finds "latin1" and gives "windows-1252". The
// returned view points into the constant table, not into the argument, so it stays valid after the
// label is gone.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string l = text::ascii_lower(text::trim(label));
  for (const auto& e : kLabels)
    if (e.label == l) return e.encoding;
  return std::nullopt;
}

// Checks the media type, then walks the parameters until it meets charset. For `text/html;
// charset="latin1"` the type passes, the quotes come off and the answer is "windows-1252". Both
// the default and the table entries are constants, so the result does not depend on the header
// staying alive.
std::string_view encoding_from_content_type(const std::optional<std::string>& header) {
  constexpr std::string_view kDefault = "UTF-8";
  if (!header) return kDefault;
  for (char c : *header) {
    auto u = static_cast<unsigned char>(c);
    // One control character or non-ASCII byte anywhere, tab excepted, discards the whole header,
    // even if the charset parameter itself is well formed.
    if (!(c == '\t' || (u >= 0x20 && u < 0x7F))) return kDefault;
  }
  std::string_view v = *header;
  std::size_t semi = v.find(';');
  // With no semicolon `semi` is npos, and substr then takes the entire value as the media type.
  std::string_view essence = text::trim(v.substr(0, semi));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return kDefault;
  // Stays empty when no charset parameter turns up and also when its label is unknown. Both cases
  // end in the default.
  std::optional<std::string_view> found;
  // `semi` is the position of the semicolon that opens the next parameter, or npos once the value
  // is used up. It is moved on before the `continue` statements below, which would otherwise loop
  // forever.
  while (semi != std::string_view::npos) {
    std::size_t start = semi + 1;
    // A parameter ends at the next ';' outside a quoted value.
    std::size_t end = start;
    // Tracks whether the scan is inside quotes, so the semicolon in `title="a;b"` does not end the
    // parameter. A backslash inside quotes skips the next character, which keeps an escaped quote
    // from closing the value.
    bool quoted = false;
    for (; end < v.size(); ++end) {
      if (v[end] == '"')
        quoted = !quoted;
      else if (quoted && v[end] == '\\' && end + 1 < v.size())
        ++end;
      else if (!quoted && v[end] == ';')
        break;
    }
    std::string_view param = text::trim(v.substr(start, end - start));
    semi = end < v.size() ? end : std::string_view::npos;
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::ascii_lower(text::trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = text::trim(param.substr(eq + 1));
    std::string unquoted;
    // At least two characters are needed, or a single quote mark would count as both the opening
    // and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // Drops the backslash and keeps the character after it. The bound leaves the closing quote
        // out of reach, so a backslash right before it is kept as text.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        unquoted += value[i];
      }
      // `value` now looks into `unquoted`, which must therefore be declared outside this block and
      // live until the lookup below.
      value = unquoted;
    }
    found = encoding_for_label(value);
    break;  // the first charset parameter decides
  }
  return found.value_or(kDefault);
}

// Looks for a byte-order mark first, then goes by the canonical name, compared exactly as the
// label table spells it. The bytes FF FE 41 00 give "A" even when the header declared
// windows-1252.
std::string decode(std::string_view body, std::string_view encoding) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") return text::utf8_lossy(body.substr(3));
  if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") return decode_utf16(body.substr(2), true);
  if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") return decode_utf16(body.substr(2), false);
  if (encoding == "UTF-8") return text::utf8_lossy(body);
  if (encoding == "UTF-16LE") return decode_utf16(body, false);
  if (encoding == "UTF-16BE") return decode_utf16(body, true);
  if (encoding == "windows-1252") return decode_1252(body);
  if (encoding == "x-user-defined") return decode_user_defined(body);
  // An encoding that is deliberately not decoded: the whole body, whatever its length, collapses
  // into a single U+FFFD, and an empty body stays empty.
  if (encoding == "replacement") return body.empty() ? std::string() : std::string(kReplacement);
  for (const auto& [name, iconv_name] : kIconvNames)
    if (name == encoding) return decode_iconv(body, iconv_name);
  // Reached for a name that neither the branches above nor the iconv table know.
  return text::utf8_lossy(body);
}

}  // namespace ostrilon::backend::charset
