// Prints a photo library as one JSON object on standard output, read without changing the library.
#include "platform/photolibrary/LibraryJson.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

using namespace velmora;
using namespace velmora::photolibrary;

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: inspect-library LIBRARY\n");
    return 2;
  }
  RLError error;
  auto library = PhotoLibrary::open(arguments.at(1), PhotoLibrary::OpenMode::ReadOnly, &error);
  QJsonObject json;
  if (library)
    json = libraryToJson(*library, &error);
  if (!error.isNull()) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(error.localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
