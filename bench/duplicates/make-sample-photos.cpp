// Writes a folder of small generated JPEGs for the whole-pipeline benchmark (bench/duplicates/pipeline-bench.sh):
//
//   make-sample-photos FOLDER COUNT [WIDTH HEIGHT]
//
// Every tenth file is a copy of the file before it saved at a lower quality, so the search has groups to find.
// Files are named by their number and written only when missing, so an interrupted run is completed by the next.

#include "hashing/tools/TWKSampleImages.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

using namespace velmora;

int main(int argc, char **argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() != 3 && arguments.size() != 5) {
    std::fprintf(stderr, "usage: make-sample-photos FOLDER COUNT [WIDTH HEIGHT]\n");
    return 2;
  }
  const QString folder = arguments[1];
  const int count = arguments[2].toInt();
  const QSize size = arguments.size() == 5 ? QSize(arguments[3].toInt(), arguments[4].toInt()) : QSize(320, 240);
  if (count <= 0 || size.isEmpty() || !QDir().mkpath(folder)) {
    std::fprintf(stderr, "make-sample-photos: bad count, size or folder\n");
    return 2;
  }
  for (int n = 0; n < count; ++n) {
    const QString path = QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(n, 5, 10, QLatin1Char('0'));
    if (QFile::exists(path))
      continue;
    // The tenth file of each ten is the ninth photo again.
    const bool copy = n % 10 == 9;
    const QImage photo = TWKMakeSamplePhoto(quint32(copy ? n - 1 : n), size);
    const QByteArray bytes = TWKEncodeImage(photo, "JPEG", copy ? 60 : 90);
    QFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "make-sample-photos: could not write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
