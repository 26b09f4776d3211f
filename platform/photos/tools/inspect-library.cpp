// Prints a photo library as one JSON object on standard output, read without changing the library: directly
// through the library format layer, or with "--via photos" through the photo framework stand-in's fetches, so
// that the two readings can be compared.
#include "platform/photolibrary/LibraryJson.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotosJson.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

using namespace velmora;
using namespace velmora::photolibrary;

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  QString via;
  if (arguments.size() == 3 && arguments.at(0) == QLatin1String("--via")) {
    via = arguments.at(1);
    arguments = arguments.mid(2);
  }
  if (arguments.size() != 1 || (!via.isEmpty() && via != QLatin1String("photos"))) {
    std::fprintf(stderr, "usage: inspect-library [--via photos] LIBRARY\n");
    return 2;
  }
  const QString path = arguments.at(0);
  RLError error;
  QJsonObject json;
  if (via == QLatin1String("photos")) {
    PHPhotoLibrary::OpenOptions options;
    options.readOnly = true;
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, options);
    auto printed = libraryToJsonViaPhotos(*library);
    if (printed)
      json = *printed;
    else
      error = printed.error();
  } else {
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly, &error);
    if (library)
      json = libraryToJson(*library, &error);
  }
  if (!error.isNull()) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(error.localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
