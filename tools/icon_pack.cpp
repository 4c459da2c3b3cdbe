// Build-time tool: wraps square PNG images, unchanged, into the two icon
// containers other desktops expect. Both formats can carry PNG data as it
// is, so nothing is decoded or scaled.
//
//   icon-pack ico  OUT.ico  A.png [B.png ...]
//   icon-pack icns OUT.icns A.png [B.png ...]
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Png {
  std::string path;
  std::string bytes;
  uint32_t width = 0, height = 0;
};

uint32_t be32(const std::string& s, std::size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool read_png(const std::string& path, Png& png) {
  std::ifstream in(path, std::ios::binary);
  png.path = path;
  png.bytes.assign(std::istreambuf_iterator<char>(in), {});
  // The signature, then the IHDR chunk with the width and height.
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (png.bytes.size() < 24 || png.bytes.compare(0, 8, kSignature) != 0 || png.bytes.compare(12, 4, "IHDR") != 0) {
    std::cerr << "icon-pack: " << path << " is no PNG image\n";
    return false;
  }
  png.width = be32(png.bytes, 16);
  png.height = be32(png.bytes, 20);
  return true;
}

// ICO: a directory of entries, each pointing at its image; PNG images are
// allowed as they are. A size of 256 is written as 0.
bool write_ico(const std::vector<Png>& pngs, std::string& out) {
  put_le(out, 0, 2);
  put_le(out, 1, 2);  // type: icon
  put_le(out, static_cast<uint32_t>(pngs.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(pngs.size());
  for (const Png& p : pngs) {
    if (p.width > 256 || p.height > 256) {
      std::cerr << "icon-pack: " << p.path << " is larger than an ICO entry can be\n";
      return false;
    }
    out += static_cast<char>(p.width == 256 ? 0 : p.width);
    out += static_cast<char>(p.height == 256 ? 0 : p.height);
    out += '\0';  // no palette
    out += '\0';
    put_le(out, 1, 2);   // colour planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<uint32_t>(p.bytes.size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<uint32_t>(p.bytes.size());
  }
  for (const Png& p : pngs) out += p.bytes;
  return true;
}

// ICNS: "icns" and the total length, then one element per image, typed by
// its size; the PNG-carrying types are these.
bool write_icns(const std::vector<Png>& pngs, std::string& out) {
  std::string body;
  for (const Png& p : pngs) {
    const char* type = nullptr;
    switch (p.width) {
      case 16: type = "icp4"; break;
      case 32: type = "icp5"; break;
      case 64: type = "icp6"; break;
      case 128: type = "ic07"; break;
      case 256: type = "ic08"; break;
      case 512: type = "ic09"; break;
      case 1024: type = "ic10"; break;
    }
    if (!type || p.width != p.height) {
      std::cerr << "icon-pack: " << p.path << " has no ICNS size (" << p.width << "x" << p.height << ")\n";
      return false;
    }
    body += type;
    put_be32(body, 8 + static_cast<uint32_t>(p.bytes.size()));
    body += p.bytes;
  }
  out = "icns";
  put_be32(out, 8 + static_cast<uint32_t>(body.size()));
  out += body;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: icon-pack ico|icns OUT PNG...\n";
    return 2;
  }
  std::string format = argv[1];
  std::vector<Png> pngs(static_cast<std::size_t>(argc - 3));
  for (int i = 3; i < argc; ++i)
    if (!read_png(argv[i], pngs[static_cast<std::size_t>(i - 3)])) return 1;
  std::string out;
  bool ok = format == "ico" ? write_ico(pngs, out) : format == "icns" ? write_icns(pngs, out) : false;
  if (!ok) {
    if (format != "ico" && format != "icns") std::cerr << "icon-pack: unknown format " << format << "\n";
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  return file ? 0 : 1;
}
