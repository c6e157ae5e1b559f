// The Windows icon file made of the program's pictures: read back by Qt's own
// icon reader, image by image and pixel by pixel, and its directory and masks
// as Windows reads them.
#include "desktop/ui/qt/ico_file.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lumivo::ui::qt {
namespace {

// A square with a transparent corner pixel, an opaque red one at the other
// corner and half-transparent blue elsewhere: rows and columns cannot swap or
// flip unseen.
QImage Sample(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(qRgba(0, 0, 255, 128));
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(size - 1, size - 1, qRgba(255, 0, 0, 255));
  image.setPixel(size - 1, 0, qRgba(0, 255, 0, 255));
  return image;
}

std::uint32_t Read32(const QByteArray& bytes, qsizetype at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(IcoFileTest, QtsIconReaderReadsBackEveryImage) {
  const std::vector<int> sizes{16, 32, 48, 256};
  std::vector<QImage> images;
  for (int size : sizes) images.push_back(Sample(size));
  QByteArray bytes = IcoFile(images);

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  ASSERT_EQ(reader.imageCount(), 4) << reader.errorString().toStdString();
  for (int size : sizes) {
    SCOPED_TRACE(size);
    const QImage read = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(read.size(), QSize(size, size)) << reader.errorString().toStdString();
    EXPECT_EQ(read, Sample(size));
    reader.jumpToNextImage();
  }
}

TEST(IcoFileTest, DirectoryAndMaskAreWhatWindowsReads) {
  const QByteArray bytes = IcoFile({Sample(16), Sample(256)});
  ASSERT_GE(bytes.size(), 6 + 2 * 16);
  EXPECT_EQ(bytes.left(6), QByteArray("\0\0\1\0\2\0", 6));
  // The first entry: 16 x 16, 32 bits; the second: 256 stored as 0.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[6]), 16);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[6 + 16]), 0);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[6 + 16 + 1]), 0);
  const std::uint32_t first_size = Read32(bytes, 6 + 8);
  const std::uint32_t first_at = Read32(bytes, 6 + 12);
  const std::uint32_t second_size = Read32(bytes, 6 + 16 + 8);
  const std::uint32_t second_at = Read32(bytes, 6 + 16 + 12);
  EXPECT_EQ(first_at, 6u + 2 * 16);
  EXPECT_EQ(second_at, first_at + first_size);
  EXPECT_EQ(static_cast<qsizetype>(second_at + second_size), bytes.size());
  EXPECT_TRUE(bytes.mid(second_at, 8).startsWith("\x89PNG"));

  // The bitmap: height counts colour and mask rows; 16 x 16 x 4 colour bytes,
  // then mask rows of 4 bytes, bottom row first, a set bit for the one fully
  // transparent pixel (top left: the last row's first bit).
  EXPECT_EQ(Read32(bytes, first_at + 8), 32u);
  const qsizetype mask_at = first_at + 40 + 16 * 16 * 4;
  ASSERT_EQ(first_size, 40u + 16 * 16 * 4 + 16 * 4);
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(Read32(bytes, mask_at + row * 4), row == 15 ? 0x80u : 0u) << "mask row " << row;
  }
}

TEST(IcoFileTest, RefusesImagesItCannotStore) {
  EXPECT_THROW(IcoFile({QImage()}), std::invalid_argument);
  EXPECT_THROW(IcoFile({Sample(257)}), std::invalid_argument);
}

}  // namespace
}  // namespace lumivo::ui::qt
