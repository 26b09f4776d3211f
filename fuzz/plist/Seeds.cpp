// Writes the starting corpora into the folder given as the only argument: property lists of every value type in
// binary (binary/) and XML (xml/) form, and keyed archives in both forms (archive/).

#include "foundation/runtime/RLPropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <limits>

using namespace velmora;

// Exits with 2 when the folder argument is missing or extra, with 1 when a folder cannot be made
// or a write fails, and with 0 otherwise.
int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const char *target : {"binary", "xml", "archive"})
    if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(target)))
      return 1;
  // Succeeds only when the file opens and every byte of the data is written.
  auto writeFile = [&](const QString &path, const QByteArray &bytes) {
    QFile file(folder + QLatin1Char('/') + path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  // The same map goes twice into the list below, beside an empty array, so that the corpora hold a
  // repeated value and an empty container.
  const QVariantMap shared{{QStringLiteral("k"), true}};
  // One key per kind of value: false, a small and a negative integer, the largest unsigned 64-bit
  // integer, a real, plain text, text given as UTF-8 bytes, data, a date, a nested list and a
  // longer string.
  const QVariantMap every{
      {QStringLiteral("flag"), false},
      {QStringLiteral("small"), QVariant::fromValue<qint64>(7)},
      {QStringLiteral("negative"), QVariant::fromValue<qint64>(-70000)},
      {QStringLiteral("unsigned"), QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max())},
      {QStringLiteral("real"), 0.5},
      {QStringLiteral("text"), QStringLiteral("Ferienfotos")},
      {QStringLiteral("wide"), QString::fromUtf8("\xC3\xA4\xE2\x82\xAC")},
      {QStringLiteral("bytes"), QByteArray("\x00\x01\x02", 3)},
      {QStringLiteral("when"), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)},
      {QStringLiteral("list"), QVariantList{shared, shared, QVariantList{}}},
      {QStringLiteral("long"), QString(40, QLatin1Char('x'))},
  };
  // Builds the CF$UID form with which a keyed archive refers to an entry of $objects by its index.
  auto uid = [](qint64 n) { return QVariantMap{{QStringLiteral("CF$UID"), n}}; };
  // Index 0 is the "$null" entry; root refers to object 1, a dictionary whose one key and one
  // value are objects 2 and 3 and whose class description is object 4.
  const QVariantMap archive{
      {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
      {QStringLiteral("$version"), QVariant::fromValue<qint64>(100000)},
      {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
      {QStringLiteral("$objects"),
       QVariantList{QStringLiteral("$null"),
                    QVariantMap{{QStringLiteral("$class"), uid(4)},
                                {QStringLiteral("NS.keys"), QVariantList{uid(2)}},
                                {QStringLiteral("NS.objects"), QVariantList{uid(3)}}},
                    QStringLiteral("name"), QStringLiteral("value"),
                    QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSDictionary")},
                                {QStringLiteral("$classes"),
                                 QVariantList{QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}}}}},
  };
  bool ok = true;
  // Each format gives three files, kind/every, kind/array and archive/kind, six files in all.
  for (auto format : {RLPropertyListFormat::Binary, RLPropertyListFormat::XML}) {
    const QString kind = format == RLPropertyListFormat::Binary ? QStringLiteral("binary") : QStringLiteral("xml");
    ok = ok && writeFile(kind + QStringLiteral("/every"), RLPropertyList::dataFromValue(every, format).value_or(""));
    ok = ok && writeFile(kind + QStringLiteral("/array"),
                         RLPropertyList::dataFromValue(QVariantList{1, QStringLiteral("a")}, format).value_or(""));
    // The archive is written as an ordinary property list, so archive/ gets one binary and one XML
    // file.
    ok =
        ok && writeFile(QStringLiteral("archive/") + kind, RLPropertyList::dataFromValue(archive, format).value_or(""));
  }
  return ok ? 0 : 1;
}
