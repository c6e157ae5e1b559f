#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

namespace lumivo::ui::qt {

// The images as one Windows icon file (.ico), in the order given, for the
// program's icon resource. Images 256 pixels wide are stored as PNG, as
// Windows keeps its large icons; smaller ones as 32-bit bitmaps with a mask,
// which every reader of icon files knows. Throws std::invalid_argument for an
// image that is empty or larger than 256 x 256.
QByteArray IcoFile(const std::vector<QImage>& images);

}  // namespace lumivo::ui::qt
