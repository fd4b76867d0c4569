// QR codes as SVG markup: the smallest version that holds the text, quiet zone 4 modules,
// module size ceil(200 / (modules + 8)) pixels. The empty text when the text does not fit.
#pragma once
#include <string>
#include <string_view>

namespace corvl {

// Level M, "#000" on "#fff".
std::string qr_svg(std::string_view text);
// Level H, "#7A5FFF" on "#ffffff", with the round logo mark over the centre.
std::string qr_svg_with_logo(std::string_view text);

}  // namespace corvl
