/*
 * Captures a form's whole window and encodes it as a PNG without an image library. SaveScreenshot
 * repaints the window, copies it into a 32-bit bitmap and turns that into PNG scanlines. Stored
 * wraps the scanlines as a zlib stream, and Chunk frames each part with its length and checksum.
 * The file is assembled in memory and written in one go.
 */
#include "desktop/ui/screenshot.h"

#include "core/platform/fs/folders.h"
#include "desktop/ui/form.h"
#include "desktop/ui/win32/peer.h"

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <vector>

// A picture of a window as it has painted itself, frame included (the system
// draws it here), written as a PNG file of uncompressed blocks.
namespace lumivo::ui {

namespace {

// CRC-32, lowest bit first. Returns the running value without the final inversion, which Chunk
// applies.
std::uint32_t Crc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is mixed in only when the bit
    // shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

void PutBig(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  // The length counts the data alone; the checksum covers the four type letters as well.
  PutBig(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig(out, Crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

// zlib data of stored blocks: no compression, no library.
std::vector<std::uint8_t> Stored(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::uint8_t byte : raw) {
    // Adler-32, which ends a zlib stream. The remainder at each step keeps both sums below 65521,
    // so each fits in 16 bits.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t offset = 0;
  // A stored block holds at most 65535 bytes: 180200 bytes become blocks of 65535, 65535 and
  // 49130, the last one flagged. Testing at the end gives empty input its one final block too.
  do {
    const std::size_t length = std::min<std::size_t>(raw.size() - offset, 65535);
    const bool last = offset + length == raw.size();
    out.push_back(last ? 1 : 0);
    // Length, then its complement, low byte first: 49130 (0xBFEA) gives EA BF 15 40.
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
               raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  } while (offset < raw.size());
  PutBig(out, (b << 16) | a);
  return out;
}

}  // namespace

bool SaveScreenshot(Form& window, const std::string& path) {
  HWND hwnd = win32::HwndOf(window);
  RECT frame{};
  if (!GetWindowRect(hwnd, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // The window's own pixels, frame included, as just painted: the screen may
  // not show them yet (a window's drawing reaches the display later).
  HDC source = GetWindowDC(hwnd);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  // GDI may batch drawing calls; the copy must be finished before the bitmap's memory is read
  // directly.
  GdiFlush();
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel =
          pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
      // The bitmap keeps each pixel as blue, green, red and an unused byte; PNG wants red first.
      raw.push_back(pixel[2]);
      raw.push_back(pixel[1]);
      raw.push_back(pixel[0]);
    }
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  ReleaseDC(hwnd, source);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBig(header, static_cast<std::uint32_t>(width));
  PutBig(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", Stored(raw));
  Chunk(png, "IEND", {});
  std::ofstream file(fs::PathFromUtf8(path), std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

}  // namespace lumivo::ui
