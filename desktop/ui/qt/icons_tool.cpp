// Writes the launcher's 32 x 32 picture at the sizes given: as PNG files for
// the desktop's icon theme (OUT/<N>x<N>/apps/lumivo.png), or with --ico as one
// Windows icon file for the Windows programs' resources. Whole multiples of 32
// keep the pixels sharp; other sizes are smoothed.
// Usage: lumivo-icons OUT N...
//        lumivo-icons --ico FILE N...
#include "desktop/ui/qt/ico_file.h"
#include "desktop/ui/qt/pictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

constexpr int kDrawnSize = 32;

QImage Scaled(const QImage& drawn, int size) {
  const auto mode = size % kDrawnSize == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
  return drawn.scaled(size, size, Qt::IgnoreAspectRatio, mode);
}

bool WriteThemeFiles(const QString& root, const QImage& drawn, const std::vector<int>& sizes) {
  for (int size : sizes) {
    const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
    if (!QDir().mkpath(folder) || !Scaled(drawn, size).save(folder + QStringLiteral("/lumivo.png"), "PNG")) {
      std::fprintf(stderr, "cannot write %s/lumivo.png\n", folder.toLocal8Bit().constData());
      return false;
    }
  }
  return true;
}

bool WriteIcoFile(const QString& path, const QImage& drawn, const std::vector<int>& sizes) {
  std::vector<QImage> images;
  for (int size : sizes) images.push_back(Scaled(drawn, size));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(lumivo::ui::qt::IcoFile(images)) < 0 ||
      !file.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ico = argc > 1 && std::strcmp(argv[1], "--ico") == 0;
  const int first = ico ? 2 : 1;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s OUT SIZE...\n       %s --ico FILE SIZE...\n", argv[0], argv[0]);
    return 2;
  }
  std::vector<int> sizes;
  for (int i = first + 1; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || (ico && size > 256)) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    sizes.push_back(size);
  }
  // No display is needed to paint into an image.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Build output stays quiet: the offscreen platform warns about the runtime
  // folder, which painting does not use.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
    if (!message.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
      std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
  });
  QGuiApplication application(argc, argv);
  const QImage drawn = lumivo::ui::qt::LauncherIcon().pixmap(kDrawnSize, kDrawnSize).toImage();
  const QString out = QString::fromLocal8Bit(argv[first]);
  try {
    return (ico ? WriteIcoFile(out, drawn, sizes) : WriteThemeFiles(out, drawn, sizes)) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
