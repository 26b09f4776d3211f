// Writes the starting corpora into the folder given as the only argument: reverse-location records (place/) in
// binary and XML form, and the model cache of a library the builder makes (model/). scripts/fuzz adds the real
// libraries' blobs beside them when the fixtures are there.

#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photos/PlaceRecord_p.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;

namespace {

QVariant uid(qint64 index)
{
  return QVariantMap{{QStringLiteral("CF$UID"), index}};
}

QVariant classEntry(const char *name)
{
  return QVariantMap{{QStringLiteral("$classname"), QLatin1String(name)},
                     {QStringLiteral("$classes"), QVariantList{QLatin1String(name), QStringLiteral("NSObject")}}};
}

// A record of the form the photo application writes: location information, its map item with two named areas and
// a street, and a postal address.
QVariantMap placeRecord()
{
  auto info = [](qint64 name, qint64 type, double area) {
    return QVariantMap{{QStringLiteral("$class"), uid(9)},
                       {QStringLiteral("name"), uid(name)},
                       {QStringLiteral("placeType"), QVariant::fromValue<qint64>(type)},
                       {QStringLiteral("area"), area},
                       {QStringLiteral("dominantOrderType"), QVariant::fromValue<qint64>(0)}};
  };
  const QVariantList objects{
      QStringLiteral("$null"),
      QVariantMap{{QStringLiteral("$class"), uid(15)},
                  {QStringLiteral("mapItem"), uid(2)},
                  {QStringLiteral("postalAddress"), uid(12)},
                  {QStringLiteral("addressString"), uid(16)},
                  {QStringLiteral("isHome"), false},
                  {QStringLiteral("version"), QVariant::fromValue<qint64>(13)},
                  {QStringLiteral("compoundNames"), uid(0)}},
      QVariantMap{{QStringLiteral("$class"), uid(11)},
                  {QStringLiteral("sortedPlaceInfos"), uid(3)},
                  {QStringLiteral("finalPlaceInfos"), uid(0)}},
      QVariantMap{{QStringLiteral("$class"), uid(10)},
                  {QStringLiteral("NS.objects"), QVariantList{uid(4), uid(5), uid(6)}}},
      info(7, 17, 0.0),
      info(8, 4, 3333750.5),
      info(13, 1, 10316422316032.0),
      QStringLiteral("1 Main St"),
      QStringLiteral("Springfield"),
      classEntry("PLRevGeoMapItemAdditionalPlaceInfo"),
      classEntry("NSMutableArray"),
      classEntry("PLRevGeoMapItem"),
      QVariantMap{{QStringLiteral("$class"), uid(14)},
                  {QStringLiteral("_city"), uid(8)},
                  {QStringLiteral("_country"), uid(13)},
                  {QStringLiteral("_street"), uid(7)}},
      QStringLiteral("Freedonia"),
      classEntry("CNPostalAddress"),
      classEntry("PLRevGeoLocationInfo"),
      QStringLiteral("1 Main St, Springfield, Freedonia"),
  };
  return QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                     {QStringLiteral("$version"), QVariant::fromValue<qint64>(100000)},
                     {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                     {QStringLiteral("$objects"), objects}};
}

// The compressed model a new library keeps.
QByteArray modelCache()
{
  QTemporaryDir dir;
  const QString bundle = dir.filePath(QStringLiteral("Seed.photoslibrary"));
  if (!dir.isValid() || !photolibrary::LibraryBuilder::createEmpty(bundle, QStringLiteral("15.4.1")))
    return {};
  auto db =
      RLSqliteDatabase::open(bundle + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadOnly);
  if (!db)
    return {};
  auto statement = (*db)->prepare(QStringLiteral("SELECT Z_CONTENT FROM Z_MODELCACHE LIMIT 1"));
  if (!statement || !(*statement)->step().value_or(false))
    return {};
  const QByteArray cache = (*statement)->blob(0);
  (*statement)->reset();
  return cache;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  auto writeFile = [&](const QString &path, const QByteArray &bytes) {
    QFile file(folder + QLatin1Char('/') + path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  for (const char *target : {"place", "model"})
    if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(target)))
      return 1;
  // A seed the reader refuses would start the fuzzer outside the code it is meant for.
  const QByteArray record = RLPropertyList::dataFromValue(placeRecord(), RLPropertyListFormat::Binary).value_or("");
  if (photos_detail::placeNamesFromReverseLocationData(record, false).value_or(QStringList()) !=
      QStringList{QStringLiteral("Springfield"), QStringLiteral("Freedonia")})
    return 1;
  bool ok = true;
  ok = ok && writeFile(QStringLiteral("place/binary"), record);
  ok = ok && writeFile(QStringLiteral("place/xml"),
                       RLPropertyList::dataFromValue(placeRecord(), RLPropertyListFormat::XML).value_or(""));
  ok = ok && writeFile(QStringLiteral("model/builder-15.4.1"), modelCache());
  return ok ? 0 : 1;
}
