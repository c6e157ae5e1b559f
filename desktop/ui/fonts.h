#pragma once

#include <cstdint>
#include <string>

// Fonts and colours as the designs name them; each widget set draws them with
// what its system has.
namespace lumivo::ui {

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Font {
  std::string family;
  int pixelSize = 12;
  bool bold = false;
  friend bool operator==(const Font&, const Font&) = default;
};

// The windows' own font: "ＭＳ Ｐゴシック" at 12 pixels, drawn with IPAPGothic here.
Font WindowFont();

// The launcher's button font: "HGPｺﾞｼｯｸE" at 16 pixels, bold. That heavy
// proportional gothic is not on this system; IPAPGothic, emboldened by the font
// engine (it has no bold face of its own), stands in for it.
Font HeavyGothicFont(int pixelSize);

// Stand-ins for the two system colours the launcher's captions use: the
// desktop background and the far end of an active caption's gradient, both at
// the values of the classic desktop scheme.
inline Color DesktopBackgroundColor() { return {0x3A, 0x6E, 0xA5}; }
inline Color GradientActiveCaptionColor() { return {0xA6, 0xCA, 0xF0}; }

}  // namespace lumivo::ui
