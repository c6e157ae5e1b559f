/*
 * Turns typed text into a fingerprint and reports a failed parse itself, so that callers can
 * simply stop when they get nothing back.
 */
#include "desktop/secure/fingerprint_input.h"

#include "desktop/ui/message_box.h"

namespace lumivo::desktop {

std::optional<secure::Fingerprint> FingerprintFromInput(const std::string& text) {
  std::optional<secure::Fingerprint> fingerprint = secure::Fingerprint::Parse(text);
  if (!fingerprint) {
    ui::ShowErrorBox("「" + text +
                     "」は指紋ではありません。\n"
                     "指紋は A～Z と 2～7 の 52 文字です（4 文字ごとの「-」はあってもなくてもかまいません）。");
  }
  return fingerprint;
}

}  // namespace lumivo::desktop
