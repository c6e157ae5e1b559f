// Writes the launcher's 32 x 32 picture as PNG files for the desktop's icon
// theme: OUT/<N>x<N>/apps/lumivo.png for each size N given. Whole multiples of
// 32 keep the pixels sharp; other sizes are smoothed.
// Usage: lumivo-icons OUT N...
#include "platform/ui/qt/pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT SIZE...\n", argv[0]);
    return 2;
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
  constexpr int kDrawnSize = 32;
  const QImage drawn = lumivo::ui::qt::LauncherIcon().pixmap(kDrawnSize, kDrawnSize).toImage();
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const auto mode = size % kDrawnSize == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    const QImage image = drawn.scaled(size, size, Qt::IgnoreAspectRatio, mode);
    const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/%1x%1/apps").arg(size);
    if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/lumivo.png"), "PNG")) {
      std::fprintf(stderr, "cannot write %s/lumivo.png\n", folder.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
