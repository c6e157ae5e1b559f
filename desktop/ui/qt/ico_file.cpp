#include "desktop/ui/qt/ico_file.h"

#include <QBuffer>

#include <cstdint>
#include <stdexcept>

namespace lumivo::ui::qt {

namespace {

constexpr int kLargestSide = 256;
constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr int kBitmapHeaderSize = 40;

// Icon files are little-endian whatever the machine.
void Append16(QByteArray& out, int value) {
  const auto v = static_cast<std::uint16_t>(value);
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>(v >> 8));
}

void Append32(QByteArray& out, qint64 value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode an icon image as PNG");
  return bytes;
}

// A bitmap entry: the header (its height counts the colour rows and the mask
// rows), the colour rows and then the mask rows, both from the bottom up; a
// set mask bit marks a fully transparent pixel for readers without alpha.
QByteArray Bitmap(const QImage& drawn) {
  const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
  const int width = image.width();
  const int height = image.height();
  const int mask_row_bytes = (width + 31) / 32 * 4;
  QByteArray out;
  Append32(out, kBitmapHeaderSize);
  Append32(out, width);
  Append32(out, 2 * height);
  Append16(out, 1);   // planes
  Append16(out, 32);  // bits per pixel
  Append32(out, 0);   // uncompressed
  Append32(out, static_cast<qint64>(width) * height * 4 + static_cast<qint64>(mask_row_bytes) * height);
  for (int i = 0; i < 4; ++i) Append32(out, 0);  // resolution and palette: unused
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) Append32(out, image.pixel(x, y));  // stored as B, G, R, A
  }
  for (int y = height - 1; y >= 0; --y) {
    QByteArray row(mask_row_bytes, '\0');
    for (int x = 0; x < width; ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(row);
  }
  return out;
}

}  // namespace

QByteArray IcoFile(const std::vector<QImage>& images) {
  std::vector<QByteArray> payloads;
  for (const QImage& image : images) {
    if (image.isNull() || image.width() > kLargestSide || image.height() > kLargestSide) {
      throw std::invalid_argument("an icon image is empty or larger than 256 x 256");
    }
    payloads.push_back(image.width() == kLargestSide ? Png(image) : Bitmap(image));
  }
  QByteArray out;
  Append16(out, 0);  // reserved
  Append16(out, 1);  // an icon, not a cursor
  Append16(out, static_cast<int>(images.size()));
  qint64 offset = kDirectorySize + kEntrySize * static_cast<qint64>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // A side of 256 does not fit the byte: 0 stands for it.
    out.append(static_cast<char>(images[i].width() % kLargestSide));
    out.append(static_cast<char>(images[i].height() % kLargestSide));
    out.append('\0');   // colours in a palette: none
    out.append('\0');   // reserved
    Append16(out, 1);   // planes
    Append16(out, 32);  // bits per pixel
    Append32(out, payloads[i].size());
    Append32(out, offset);
    offset += payloads[i].size();
  }
  for (const QByteArray& payload : payloads) out.append(payload);
  return out;
}

}  // namespace lumivo::ui::qt
