/*
 * Turns text into a standalone SVG picture of a QR symbol, plain or with a logo, through one
 * shared encoder and one shared renderer. The text becomes segments, the segments a module grid,
 * and the grid one background rectangle plus one path for the dark modules. The logo variant works
 * on the finished markup: it reads the width back and inserts a scaled group before the closing
 * tag, so it relies on the form the renderer writes. A text that does not fit leaves the encoder
 * as an empty optional and both entry points turn that into an empty string.
 */
#include "account/qr.hpp"

#include <qrcodegen.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvl {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr int kQuiet = 4;

std::optional<QrCode> encode(std::string_view text, QrCode::Ecc level) {
  std::vector<QrSegment> segs;
  // makeSegments takes a C string and would stop at the first NUL, so a text that contains one is
  // sent whole as a byte segment.
  if (text.find('\0') == std::string_view::npos) {
    segs = QrSegment::makeSegments(std::string(text).c_str());
  } else {
    segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  try {
    // The mask value -1 lets the library choose. With boosting off the level stays the one asked
    // for, even if a higher one would fit the same version.
    return QrCode::encodeSegments(segs, level, 1, 40, -1, /*boostEcl=*/false);
  } catch (const qrcodegen::data_too_long&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::string render(const QrCode& qr, std::string_view dark, std::string_view light) {
  const int modules = qr.getSize();
  const int total = modules + 2 * kQuiet;
  // Rounds up, giving the smallest whole cell that makes the picture at least 200 pixels wide.
  // Version 1 has 21 modules, 29 with the quiet zone: 228 / 29 is 7, so the picture is 203 wide.
  int cell = (total + 199) / total;
  if (cell < 1) cell = 1;
  const std::string px = std::to_string(total * cell);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + px + "\" height=\"" + px +
         "\" viewBox=\"0 0 " + px + " " + px + "\" shape-rendering=\"crispEdges\">\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + px + "\" height=\"" + px + "\" fill=\"" + std::string(light) + "\"/>\n";
  out += "<path fill=\"" + std::string(dark) + "\" d=\"";
  // One rectangle per horizontal run of dark modules.
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules;) {
      if (!qr.getModule(x, y)) {
        ++x;
        continue;
      }
      // With 7-pixel cells, seven dark modules from (0, 0) become M28,28h49v7h-49z.
      int run = 1;
      while (x + run < modules && qr.getModule(x + run, y)) ++run;
      const int w = run * cell;
      out += "M" + std::to_string((x + kQuiet) * cell) + "," + std::to_string((y + kQuiet) * cell) + "h" +
             std::to_string(w) + "v" + std::to_string(cell) + "h-" + std::to_string(w) + "z";
      x += run;
    }
  }
  out += "\"/>\n</svg>";
  return out;
}

// The picture width from the first width="..." of the markup; 200 when it cannot be read.
double picture_width(const std::string& svg) {
  auto at = svg.find("width=\"");
  if (at == std::string::npos) return 200;
  at += 7;
  auto end = svg.find('"', at);
  if (end == std::string::npos) return 200;
  double w = 0;
  // The number must reach up to the closing quote, so a value with a unit such as 203px falls back
  // to 200.
  auto [p, ec] = std::from_chars(svg.data() + at, svg.data() + end, w);
  if (ec != std::errc() || p != svg.data() + end) return 200;
  return w;
}

// Shortest decimal that reads back to the same double, without an exponent.
std::string shortest(double v) {
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

}  // namespace

std::string qr_svg(std::string_view text) {
  auto qr = encode(text, QrCode::Ecc::MEDIUM);
  return qr ? render(*qr, "#000", "#fff") : std::string();
}

std::string qr_svg_with_logo(std::string_view text) {
  // The logo hides modules at the centre, and level H has the most redundancy to recover them, at
  // the price of a lower capacity.
  auto qr = encode(text, QrCode::Ecc::HIGH);
  if (!qr) return {};
  std::string svg = render(*qr, "#7A5FFF", "#ffffff");
  const double w = picture_width(svg);
  // The logo is drawn in units of a 200-pixel picture around its own origin. A width of 203 gives
  // translate 101.5 and scale 1.015.
  const std::string c = shortest(w * 0.5), s = shortest(w / 200);
  const std::string logo = "<g transform=\"translate(" + c + " " + c + ") scale(" + s +
                           ")\"><circle r=\"23\" fill=\"#ffffff\"/><circle r=\"23\" fill=\"none\" stroke=\"#7A5FFF\" "
                           "stroke-width=\"1.5\"/><g transform=\"translate(-16 -16)\" fill=\"none\" stroke=\"#7A5FFF\" "
                           "stroke-width=\"2.8\" stroke-linejoin=\"round\" stroke-linecap=\"round\"><path "
                           "d=\"M11 22V10l10 12V10\"/></g></g>";
  const std::string close = "</svg>";
  std::string out;
  out.reserve(svg.size() + logo.size());
  std::size_t from = 0;
  for (auto at = svg.find(close); at != std::string::npos; at = svg.find(close, from)) {
    out.append(svg, from, at - from);
    out += logo;
    out += close;
    from = at + close.size();
  }
  out.append(svg, from, std::string::npos);
  return out;
}

}  // namespace corvl
