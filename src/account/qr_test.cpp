/*
 * Checks the SVG by reading it back: the path is parsed into module positions and compared with
 * the grid the QR library gives for the same text and level. Both sides count positions with the
 * quiet zone included, so a wrong offset, cell size or run length shows up as a differing set.
 */
#include "account/qr.hpp"

#include <gtest/gtest.h>
#include <qrcodegen.hpp>

#include <regex>
#include <set>

namespace corvl {
namespace {

// A plain substring search that takes the first hit, so "width" on a whole picture reads the svg
// element and not the rectangle after it.
std::string attr(const std::string& svg, const std::string& name) {
  auto at = svg.find(name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return svg.substr(at, svg.find('"', at) - at);
}

// The dark modules drawn by the path, as (x, y) module positions.
std::set<std::pair<int, int>> dark_modules(const std::string& svg, int cell) {
  std::set<std::pair<int, int>> out;
  std::regex run("M(\\d+),(\\d+)h(\\d+)v(\\d+)h-(\\d+)z");
  // The cut starts at the first path, which is the symbol itself; the path of the logo comes later
  // in the markup.
  std::string d = attr(svg.substr(svg.find("<path")), "d");
  for (std::sregex_iterator it(d.begin(), d.end(), run), end; it != end; ++it) {
    int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]);
    EXPECT_EQ(std::stoi((*it)[4]), cell);
    EXPECT_EQ(x % cell, 0);
    EXPECT_EQ(w % cell, 0);
    // Unfolds a run into single modules: with cell 7, M28,28h49v7h-49z gives (4, 4) to (10, 4).
    for (int i = 0; i < w / cell; ++i) out.insert({x / cell + i, y / cell});
  }
  return out;
}

std::set<std::pair<int, int>> expected_modules(const std::string& text, qrcodegen::QrCode::Ecc ecc) {
  // Version range, mask choice and boosting must match the encoder under test, or the library
  // could return a different grid for the same text.
  auto qr = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()), ecc, 1, 40, -1, false);
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < qr.getSize(); ++y)
    for (int x = 0; x < qr.getSize(); ++x)
      if (qr.getModule(x, y)) out.insert({x + 4, y + 4});
  return out;
}

TEST(Qr, VersionOneIs203PixelsWithModuleSize7) {
  std::string svg = qr_svg("abc");
  ASSERT_FALSE(svg.empty());
  EXPECT_TRUE(svg.starts_with("<?xml"));
  EXPECT_TRUE(svg.ends_with("</svg>"));
  EXPECT_EQ(attr(svg, "width"), "203");
  EXPECT_EQ(attr(svg, "height"), "203");
  EXPECT_EQ(attr(svg, "viewBox"), "0 0 203 203");
  EXPECT_NE(svg.find("crispEdges"), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"203\" height=\"203\" fill=\"#fff\"/>"), std::string::npos);
  EXPECT_NE(svg.find("<path fill=\"#000\""), std::string::npos);
  EXPECT_EQ(dark_modules(svg, 7), expected_modules("abc", qrcodegen::QrCode::Ecc::MEDIUM));
}

TEST(Qr, LargerSymbolsKeepThePictureAtLeast200PixelsWide) {
  // Thirty letters need version 3 at level M: 29 modules, 37 with the quiet zone, cells of 6
  // pixels and a width of 222.
  for (std::size_t n : {30u, 200u, 2000u}) {
    std::string text(n, 'q');
    std::string svg = qr_svg(text);
    ASSERT_FALSE(svg.empty()) << n;
    auto modules = expected_modules(text, qrcodegen::QrCode::Ecc::MEDIUM);
    int size = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false)
                   .getSize();
    int cell = (size + 8 + 199) / (size + 8);
    EXPECT_EQ(attr(svg, "width"), std::to_string((size + 8) * cell)) << n;
    EXPECT_EQ(dark_modules(svg, cell), modules) << n;
  }
}

TEST(Qr, LogoSitsOverTheCentreBeforeTheClosingTag) {
  std::string svg = qr_svg_with_logo("abc");
  EXPECT_EQ(attr(svg, "width"), "203");
  EXPECT_NE(svg.find("fill=\"#ffffff\"/>"), std::string::npos);
  EXPECT_NE(svg.find("<path fill=\"#7A5FFF\""), std::string::npos);
  const std::string logo =
      "<g transform=\"translate(101.5 101.5) scale(1.015)\"><circle r=\"23\" fill=\"#ffffff\"/><circle r=\"23\" "
      "fill=\"none\" stroke=\"#7A5FFF\" stroke-width=\"1.5\"/><g transform=\"translate(-16 -16)\" fill=\"none\" "
      "stroke=\"#7A5FFF\" stroke-width=\"2.8\" stroke-linejoin=\"round\" stroke-linecap=\"round\"><path "
      "d=\"M11 22V10l10 12V10\"/></g></g></svg>";
  // The expected text includes the closing svg tag, so this also proves that nothing follows the
  // logo.
  EXPECT_TRUE(svg.ends_with(logo)) << svg.substr(svg.size() - 400);
  EXPECT_EQ(dark_modules(svg, 7), expected_modules("abc", qrcodegen::QrCode::Ecc::HIGH));
}

TEST(Qr, TextsTooLongGiveNothing) {
  // In byte mode the largest symbol holds 2331 bytes at level M and 1273 at level H. So 3000
  // letters fail at both levels, while 2000 fail only with the logo.
  EXPECT_EQ(qr_svg(std::string(3000, 'a')), "");
  EXPECT_EQ(qr_svg_with_logo(std::string(3000, 'a')), "");
  EXPECT_NE(qr_svg(std::string(2000, 'a')), "");
  EXPECT_EQ(qr_svg_with_logo(std::string(2000, 'a')), "");
  // The explicit length keeps the NUL inside the string and leads to the byte segment branch.
  EXPECT_NE(qr_svg(std::string("a\0b", 3)), "");
}

}  // namespace
}  // namespace corvl
