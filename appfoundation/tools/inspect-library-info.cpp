// Prints what the library layer knows of a photo library as one JSON object on standard output, read without
// changing the library: its type, the application version recorded in it, its data-model version and the known
// version of the photo application that writes that model.
//
//   inspect-library-info LIBRARY
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace velmora;

namespace {

// Names the library type for the "type" field. Photos, and any value outside the listed cases,
// falls through to "Photos".
QString typeName(KLPhotoAppType type)
{
  switch (type) {
  case KLPhotoAppType::iPhoto:
    return QStringLiteral("iPhoto");
  case KLPhotoAppType::Aperture:
    return QStringLiteral("Aperture");
  case KLPhotoAppType::Photos:
    break;
  }
  return QStringLiteral("Photos");
}

// A present string becomes a JSON string and an absent one becomes null, so the key is written
// either way.
QJsonValue orNull(const std::optional<QString> &value)
{
  return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

// Exit code 2 means wrong usage, 1 means the path is not a directory, and 0 otherwise, even when
// the data-model version cannot be read, since that error goes into the JSON.
int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: inspect-library-info LIBRARY\n");
    return 2;
  }
  // A relative argument is resolved against the current directory first, so "path" in the output
  // is always absolute.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(arguments.at(1)).absoluteFilePath());
  // Only checks for a directory; any directory passes here, and what the library layer makes of it
  // shows in the JSON.
  if (!QFileInfo(url.toLocalFile()).isDir()) {
    std::fprintf(stderr, "inspect-library-info: no library at %s\n", qPrintable(url.toLocalFile()));
    return 1;
  }
  const KLLibraryInfo info(url);
  QJsonObject json;
  const KLPhotoAppType type = info.libraryType();
  json.insert(QStringLiteral("path"), url.toLocalFile());
  json.insert(QStringLiteral("type"), typeName(type));
  // The raw integer is written next to the name, so a type that falls back to "Photos" can still
  // be told apart.
  json.insert(QStringLiteral("libraryType"), int(type));
  const std::optional<RLVersionNumber> version = info.versionNumber();
  json.insert(QStringLiteral("versionNumber"), version ? QJsonValue(version->versionString()) : QJsonValue());

  // The result holds either the model or an error, and each branch writes "dataModelVersion", so
  // the key is always present.
  auto model = info.readDataModelVersion();
  if (model) {
    json.insert(QStringLiteral("dataModelVersion"),
                QJsonObject{{QStringLiteral("metaSchemaVersion"), qint64(model->metaSchemaVersion())},
                            {QStringLiteral("databaseVersion"), qint64(model->databaseVersion())},
                            {QStringLiteral("databaseMinorVersion"), qint64(model->databaseMinorVersion())},
                            {QStringLiteral("librarySchemaVersion"), qint64(model->librarySchemaVersion())}});
    json.insert(QStringLiteral("photoKitModelVersion"), qint64(model->photoKitModelVersion()));
    json.insert(QStringLiteral("photoKitOSBuildVersion"), orNull(model->photoKitOSBuildVersion()));
    bool beta = false;
    // The lookup may set beta, which is reported as "betweenKnownVersions"; it starts false, so an
    // untouched flag prints false.
    const auto known = KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*model, &beta);
    if (known) {
      // Without an owning application the name is an empty string, not null.
      const auto owner = known->photoAppInfo();
      json.insert(
          QStringLiteral("application"),
          QJsonObject{{QStringLiteral("name"), owner ? owner->localizedAppName() : QString()},
                      {QStringLiteral("version"),
                       known->versionNumber() ? QJsonValue(known->versionNumber()->versionString()) : QJsonValue()},
                      {QStringLiteral("build"), orNull(known->appBuildVersion())},
                      {QStringLiteral("osVersion"), orNull(known->osVersion())},
                      {QStringLiteral("betweenKnownVersions"), beta}});
    } else {
      // A model that matches no catalogue entry gives "application": null.
      json.insert(QStringLiteral("application"), QJsonValue());
    }
  } else {
    json.insert(QStringLiteral("dataModelVersion"), QJsonValue());
    // On failure the error's domain, code and description are written in place of the model
    // fields, and the photoKit and application keys are left out.
    json.insert(QStringLiteral("error"),
                QJsonObject{{QStringLiteral("domain"), model.error().domain()},
                            {QStringLiteral("code"), model.error().code()},
                            {QStringLiteral("description"), model.error().localizedDescription()}});
  }
  const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
  // Written as raw bytes with fwrite, so any % in a path is not treated as a format directive.
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
