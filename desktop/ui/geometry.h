#pragma once

// Pixel places and sizes of windows and controls, as the designs give them.
namespace lumivo::ui {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Left, top, width and height; right and bottom are the first column and row
// outside.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Intersects(const Rect& other) const {
    return !Empty() && !other.Empty() && left < other.Right() && other.left < Right() && top < other.Bottom() &&
           other.top < Bottom();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace lumivo::ui
