/*
 * Builds the windows' fonts from one shared family, differing in size and weight.
 */
#include "desktop/ui/fonts.h"

namespace lumivo::ui {

namespace {
constexpr char kGothicFamily[] = "IPAPGothic";
}

Font WindowFont() { return Font{kGothicFamily, 12, false}; }

Font HeavyGothicFont(int pixelSize) { return Font{kGothicFamily, pixelSize, true}; }

}  // namespace lumivo::ui
