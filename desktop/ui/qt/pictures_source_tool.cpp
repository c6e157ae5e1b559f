// Writes the program's 16 x 16 pictures and its 32 x 32 icon, as drawn here,
// into a C++ source of premultiplied BGRA pixels for the Win32 widget set
// (desktop/ui/win32/picture_pixels.cpp), which has no painter of this kind.
// Run it again after a change of the drawings.
// Usage: lumivo-pictures-source FILE
#include "desktop/ui/qt/pictures.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

// Prints `drawn` as one array, one source line per pixel row. Neither width nor height is written,
// so the code that reads the array must know the size: a 16 x 16 image gives 256 values.
void WriteImage(std::FILE* out, const char* name, const QImage& drawn) {
  // For this format pixel() hands back the stored value, so the conversion settles what is
  // printed: white at half opacity, 0x80ffffff, comes out as 0x80808080.
  const QImage image = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  std::fprintf(out, "const std::uint32_t %s[] = {", name);
  for (int y = 0; y < image.height(); ++y) {
    std::fprintf(out, "\n   ");
    for (int x = 0; x < image.width(); ++x) std::fprintf(out, " 0x%08x,", image.pixel(x, y));
  }
  std::fprintf(out, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  // Has to happen before the application object is made, since that loads the platform plugin.
  // With offscreen no display is needed; a value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QGuiApplication application(argc, argv);
  // Binary mode keeps a line feed a single byte on Windows too.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  using lumivo::ui::Picture;
  std::fprintf(out,
               "// Made by lumivo-pictures-source (desktop/ui/qt/pictures_source_tool.cpp) from the\n"
               "// pictures the Qt widget set draws: premultiplied 0xAARRGGBB, rows top down.\n"
               "// clang-format off\n"
               "#include \"desktop/ui/win32/picture_pixels.h\"\n\n"
               "namespace lumivo::ui::win32 {\n\nnamespace {\n\n");
  // The loops cover the values 0 up to Receive, so a picture declared after Receive would get
  // neither an array nor a case.
  constexpr int kPictures = static_cast<int>(Picture::Receive) + 1;
  for (int i = 0; i < kPictures; ++i) {
    const QString name = QStringLiteral("kPicture%1").arg(i);
    WriteImage(out, name.toLatin1().constData(), lumivo::ui::qt::Pixmap(static_cast<Picture>(i)).toImage());
  }
  WriteImage(out, "kProgramIcon", lumivo::ui::qt::LauncherIcon().pixmap(32, 32).toImage());
  std::fprintf(out,
               "}  // namespace\n\nconst std::uint32_t* PicturePixels(Picture picture) {\n  switch "
               "(static_cast<int>(picture)) {\n");
  for (int i = 0; i < kPictures; ++i) std::fprintf(out, "    case %d: return kPicture%d;\n", i, i);
  std::fprintf(out,
               "  }\n  return kPicture0;\n}\n\nconst std::uint32_t* ProgramIconPixels() { return kProgramIcon; }\n\n"
               "}  // namespace lumivo::ui::win32\n");
  // fclose writes out what is still buffered, so a failure of that last write becomes exit code 1.
  return std::fclose(out) == 0 ? 0 : 1;
}
