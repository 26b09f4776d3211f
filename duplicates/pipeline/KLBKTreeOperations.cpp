/*
 * Converts search-tree hash keys and stored hash data into JSON arrays and objects for the debug
 * dump, then writes that dump to disk. Integer keys go through KLHashValueJson, float arrays
 * become an object holding their floats, feature print observations an object holding their data
 * bytes, and raw byte arrays a bare byte array. KLBKTreeWriteDump needs the debug cache folder to
 * exist or be creatable before it asks for a fresh name.
 */
#include "duplicates/pipeline/KLBKTreeOperations.h"

#include "hashing/values/TWKFeaturePrint.h"

#include <QDir>

namespace velmora {

// Each byte is widened through quint8, so it is written as 0 to 255; a signed char 0xFF would
// otherwise come out as -1.
QJsonArray KLBKTreeDumpByteArray(const QByteArray &data)
{
  QJsonArray array;
  for (const char byte : data)
    array.append(int(quint8(byte)));
  return array;
}

// Floats are widened to double, the number type a QJsonArray stores.
QJsonArray KLBKTreeDumpFloatArray(const TWKFloatArray &value)
{
  QJsonArray array;
  for (const float element : value.floatArray())
    array.append(double(element));
  return array;
}

QJsonValue KLBKTreeDumpKey(quint64 value)
{
  return KLHashValueJson(value);
}

QJsonValue KLBKTreeDumpKey(const TWKFloatArray &value)
{
  return QJsonObject{{QStringLiteral("floatData"), KLBKTreeDumpFloatArray(value)}};
}

QJsonValue KLBKTreeDumpKey(const TWKFeaturePrintObservation &value)
{
  return QJsonObject{{QStringLiteral("featurePrintObservation"),
                      KLBKTreeDumpByteArray(TWKHashValueTraits<TWKFeaturePrintObservation>::dataValue(value))}};
}

QJsonValue KLBKTreeDumpKey(const QByteArray &value)
{
  return KLBKTreeDumpByteArray(value);
}

RLResult<QString> KLBKTreeWriteDump(const QJsonObject &tree)
{
  const auto directory = KLBKTreeDebugCacheDirectory();
  // mkpath also returns true when the folder already exists, so only a missing cache directory or
  // a failed creation stops the dump.
  if (!directory || !QDir().mkpath(directory->URL().toLocalFile()))
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not create the search tree folder")));
  const std::optional<QUrl> url = directory->newStoreURLWithName(QStringLiteral("bktree_.json"));
  if (!url)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No name for a search tree dump")));
  const QString path = url->toLocalFile();
  // A new name every time: a dump never replaces an earlier one.
  if (RLResult<> written =
          RLWriteFileAtomically(path, QJsonDocument(tree).toJson(QJsonDocument::Compact), RLWriteMode::RefuseExisting);
      !written)
    return RLFailure(written.error());
  // On success the result is the local file path, which the caller logs.
  return path;
}

} // namespace velmora
