#pragma once

#include <QDir>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace lumivo::ui::testing {

// A temporary folder; the working directory is put back when it goes.
class ScratchFolder {
 public:
  ScratchFolder() : previous_(QDir::currentPath()) {}
  ~ScratchFolder() { QDir::setCurrent(previous_); }

  // The folder, without symbolic links (the list shows real paths).
  QString Path() const { return QDir(dir_.path()).canonicalPath(); }
  QString Make(const QString& relative) const {
    const QString path = Path() + QLatin1Char('/') + relative;
    std::filesystem::create_directories(path.toStdString());
    return path;
  }

 private:
  QString previous_;
  QTemporaryDir dir_;
};

}  // namespace lumivo::ui::testing

// Readable failure messages for Qt's strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE
