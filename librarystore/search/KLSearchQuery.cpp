#include "librarystore/search/KLSearchQuery.h"

namespace velmora {

QString KLSearchQueryBuilder::newArgumentName()
{
  return QStringLiteral(":arg") + QString::number(argumentNameCounter++);
}

QString KLSearchJoinClause::queryString() const
{
  return QStringLiteral("INNER JOIN ") + joinTableName + QStringLiteral(" ON KLIndexedAsset.") + assetColumnName +
         QLatin1Char('=') + joinTableName + QLatin1Char('.') + joinColumnName;
}

const QStringList &KLIndexedAssetSearchableColumns()
{
  static const QStringList columns = {
      QStringLiteral("albums"),       QStringLiteral("caption"),     QStringLiteral("date"),
      QStringLiteral("addedDate"),    QStringLiteral("duration"),    QStringLiteral("edited"),
      QStringLiteral("favorite"),     QStringLiteral("filename"),    QStringLiteral("fileSize"),
      QStringLiteral("format"),       QStringLiteral("pixelHeight"), QStringLiteral("pixelWidth"),
      QStringLiteral("isReferenced"), QStringLiteral("keywords"),    QStringLiteral("placeName"),
      QStringLiteral("name")};
  return columns;
}

bool KLIsIndexedAssetSearchableColumn(const QString &column)
{
  return KLIndexedAssetSearchableColumns().contains(column);
}

QString KLIndexedStringListUnifiedRepresentation(const QStringList &elements)
{
  const QChar tab(u'\t');
  return tab + elements.join(tab) + tab;
}

double KLIndexedDateValue(const QDateTime &date)
{
  static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  return double(reference.msecsTo(date)) / 1000.0;
}

std::optional<KLIndexedFormat> KLIndexedFormatFromRawValue(qint64 rawValue)
{
  if (rawValue < 0 || rawValue > 9)
    return std::nullopt;
  return KLIndexedFormat(rawValue);
}

QString KLIndexedFormatName(KLIndexedFormat format)
{
  switch (format) {
  case KLIndexedFormat::jpg:
    return QStringLiteral("JPG");
  case KLIndexedFormat::heic:
    return QStringLiteral("HEIC");
  case KLIndexedFormat::raw:
    return QStringLiteral("RAW");
  case KLIndexedFormat::rawPlusJpg:
    return QStringLiteral("RAW + JPEG");
  case KLIndexedFormat::png:
    return QStringLiteral("PNG");
  case KLIndexedFormat::bmp:
    return QStringLiteral("BMP");
  case KLIndexedFormat::tiff:
    return QStringLiteral("TIFF");
  case KLIndexedFormat::gif:
    return QStringLiteral("GIF");
  case KLIndexedFormat::mp4:
    return QStringLiteral("MP4");
  case KLIndexedFormat::mov:
    return QStringLiteral("MOV");
  }
  return {};
}

const QList<KLIndexedFormat> &KLIndexedFormatAllCases()
{
  static const QList<KLIndexedFormat> all = [] {
    QList<KLIndexedFormat> list;
    for (qint64 raw = 0; raw <= 9; ++raw)
      list.append(KLIndexedFormat(raw));
    return list;
  }();
  return all;
}

} // namespace velmora
