/*
 * Each asset property is a function-local static, built once on first call and returned by
 * reference, so the addresses that allAttributes collects stay valid for the whole run.
 * propertyForKey resolves keys only among those twelve sortable entries, so saved or outside keys
 * reach a column name or SQL clause only through this fixed table. The free functions repair
 * descriptors restored from settings, give the default asset order, and split a descriptor list
 * into the leading run that the photo framework's creationDate key can express and the remainder.
 */
#include "librarystore/objects/KLSortDescriptors.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QVariant>

namespace velmora {

namespace {

// An empty optional becomes an invalid QVariant, so a missing value reads as no value rather than
// as a default-constructed one.
template <class T>
QVariant optionalValue(const std::optional<T> &value)
{
  return value ? QVariant::fromValue(*value) : QVariant();
}

// Takes the arguments in field order: key, reader, index column, custom sort clause, placeholder
// key, then singular and plural name keys; batchEdit defaults to none, so only editable properties
// pass it.
KLObjectProperty make(QString key, std::function<QVariant(const KLAsset &)> read, QString column,
                      std::optional<QString> clause, QString placeholder, QString singular, QString plural,
                      KLBatchEditKind batchEdit = KLBatchEditKind::none)
{
  return KLObjectProperty{std::move(key),         std::move(read),     std::move(column), std::move(clause),
                          std::move(placeholder), std::move(singular), std::move(plural), batchEdit};
}

} // namespace

const KLObjectProperty &KLObjectProperty::addedDate()
{
  // Initialised once, on the first call; later calls return the same object.
  static const KLObjectProperty p = make(
      QStringLiteral("addedDate"), [](const KLAsset &a) { return optionalValue(a.addedDate()); },
      QStringLiteral("addedDate"), std::nullopt, QStringLiteral("date added"), QStringLiteral("date added"),
      QStringLiteral("dates added"));
  return p;
}

const KLObjectProperty &KLObjectProperty::albums()
{
  // The key, which propertyForKey matches, is the accessor name, while the index column is
  // "albums"; looking up "albums" therefore finds nothing.
  static const KLObjectProperty p = make(
      QStringLiteral("assetCollectionNamesString"),
      [](const KLAsset &a) { return optionalValue(a.assetCollectionNamesString()); }, QStringLiteral("albums"),
      std::nullopt, QStringLiteral("albums"), QStringLiteral("albums"), QStringLiteral("albums"));
  return p;
}

const KLObjectProperty &KLObjectProperty::caption()
{
  static const KLObjectProperty p = make(
      QStringLiteral("caption"), [](const KLAsset &a) { return optionalValue(a.caption()); }, QStringLiteral("caption"),
      std::nullopt, QStringLiteral("caption"), QStringLiteral("caption"), QStringLiteral("captions"),
      KLBatchEditKind::captions);
  return p;
}

const KLObjectProperty &KLObjectProperty::date()
{
  // KLAssetSortDescriptor maps this key to the framework's creationDate, so a sort that starts
  // with it can be applied by the framework.
  static const KLObjectProperty p = make(
      QStringLiteral("date"), [](const KLAsset &a) { return optionalValue(a.date()); }, QStringLiteral("date"),
      std::nullopt, QStringLiteral("date"), QStringLiteral("date captured"), QStringLiteral("dates captured"));
  return p;
}

const KLObjectProperty &KLObjectProperty::dimensions()
{
  // Sorting uses the pixel product rather than the column, so a 4000 by 3000 image sorts as
  // 12000000 and a 3000 by 4000 one sorts equal to it.
  static const KLObjectProperty p = make(
      QStringLiteral("dimensions"), [](const KLAsset &a) { return QVariant::fromValue(QSizeF(a.dimensions().size())); },
      QStringLiteral("dimensions"), QStringLiteral("(pixelHeight * pixelWidth)"), QStringLiteral("dimensions"),
      QStringLiteral("dimensions"), QStringLiteral("dimensions"));
  return p;
}

const KLObjectProperty &KLObjectProperty::displayName()
{
  // Sorting falls back to the filename where the name column is NULL, so untitled assets still get
  // a sort value.
  static const KLObjectProperty p = make(
      QStringLiteral("displayName"), [](const KLAsset &a) { return QVariant(a.displayName()); }, QStringLiteral("name"),
      QStringLiteral("CASE WHEN name IS NOT NULL THEN name ELSE filename END"), QStringLiteral("name"),
      QStringLiteral("name"), QStringLiteral("names"));
  return p;
}

const KLObjectProperty &KLObjectProperty::favorite()
{
  // Left out of allAttributes, so propertyForKey never returns it even though it is defined here.
  static const KLObjectProperty p = make(
      QStringLiteral("favorite"), [](const KLAsset &a) { return QVariant(a.favorite()); }, QStringLiteral("favorite"),
      std::nullopt, QStringLiteral("favorite"), QStringLiteral("favorite"), QStringLiteral("favorites"));
  return p;
}

const KLObjectProperty &KLObjectProperty::filename()
{
  static const KLObjectProperty p = make(
      QStringLiteral("filename"), [](const KLAsset &a) { return QVariant(a.filename()); }, QStringLiteral("filename"),
      std::nullopt, QStringLiteral("filename"), QStringLiteral("filename"), QStringLiteral("filenames"));
  return p;
}

const KLObjectProperty &KLObjectProperty::fileSize()
{
  // A missing size reads as an invalid QVariant.
  static const KLObjectProperty p = make(
      QStringLiteral("fileSize"), [](const KLAsset &a) { return optionalValue(a.fileSize()); },
      QStringLiteral("fileSize"), std::nullopt, QStringLiteral("size"), QStringLiteral("size"),
      QStringLiteral("sizes"));
  return p;
}

const KLObjectProperty &KLObjectProperty::keywords()
{
  // As with albums, the key differs from the column: lookups must use "keywordTitles".
  static const KLObjectProperty p = make(
      QStringLiteral("keywordTitles"), [](const KLAsset &a) { return QVariant(a.keywordTitles()); },
      QStringLiteral("keywords"), std::nullopt, QStringLiteral("keywords"), QStringLiteral("keywords"),
      QStringLiteral("keywords"), KLBatchEditKind::keywords);
  return p;
}

const KLObjectProperty &KLObjectProperty::localizedKindString()
{
  static const KLObjectProperty p = make(
      QStringLiteral("localizedKindString"), [](const KLAsset &a) { return QVariant(a.localizedKindString()); },
      QStringLiteral("localizedKindString"), std::nullopt, QStringLiteral("localizedKindString"),
      QStringLiteral("kind"), QStringLiteral("kinds"));
  return p;
}

const KLObjectProperty &KLObjectProperty::name()
{
  // Shares the "name" column with displayName but has no fallback clause; this is the property
  // that titles batch edits write.
  static const KLObjectProperty p = make(
      QStringLiteral("name"), [](const KLAsset &a) { return optionalValue(a.name()); }, QStringLiteral("name"),
      std::nullopt, QStringLiteral("name"), QStringLiteral("title"), QStringLiteral("titles"), KLBatchEditKind::titles);
  return p;
}

const KLObjectProperty &KLObjectProperty::placeName()
{
  static const KLObjectProperty p = make(
      QStringLiteral("placeName"), [](const KLAsset &a) { return optionalValue(a.placeName()); },
      QStringLiteral("placeName"), std::nullopt, QStringLiteral("placeName"), QStringLiteral("place"),
      QStringLiteral("places"));
  return p;
}

const KLObjectProperty &KLObjectProperty::uuid()
{
  // Like favorite, not among allAttributes.
  static const KLObjectProperty p = make(
      QStringLiteral("uuid"), [](const KLAsset &a) { return QVariant(a.uuid()); }, QStringLiteral("uuid"), std::nullopt,
      QStringLiteral("UUID"), QStringLiteral("UUID"), QStringLiteral("UUIDs"));
  return p;
}

const QList<const KLObjectProperty *> &KLObjectProperty::allAttributes()
{
  // The order of this list is the fixed order of the sortable properties; all twelve keys are
  // distinct, so a lookup by key finds at most one entry.
  static const QList<const KLObjectProperty *> all{
      &addedDate(),   &albums(),   &caption(),  &date(),     &dimensions(),
      &displayName(), &filename(), &fileSize(), &keywords(), &localizedKindString(),
      &name(),        &placeName()};
  return all;
}

const KLObjectProperty *KLObjectProperty::propertyForKey(const QString &key)
{
  // A linear scan over twelve entries, returning the first whose key matches.
  for (const KLObjectProperty *property : allAttributes())
    if (property->key == key)
      return property;
  return nullptr;
}

std::optional<KLKeySortDescriptor>
KLSortDescriptor::sanitizeSortDescriptor(const std::optional<KLKeySortDescriptor> &descriptor)
{
  // A missing descriptor passes through as none.
  if (!descriptor)
    return std::nullopt;
  KLKeySortDescriptor sanitized = *descriptor;
  // The direction is always kept. For example, {"creationDate", descending, "compare:"} becomes
  // {"date", descending, "mrwdStandardCompare:"}; any other selector, or none, is left as it is.
  if (sanitized.key == QLatin1String("name"))
    sanitized.key = QStringLiteral("displayName");
  if (sanitized.key == QLatin1String("creationDate"))
    sanitized.key = QStringLiteral("date");
  if (sanitized.selector && (*sanitized.selector == QLatin1String("mrwdDimensionsCompare:") ||
                             *sanitized.selector == QLatin1String("compare:")))
    sanitized.selector = kKLStandardCompareSelector;
  return sanitized;
}

QList<KLKeySortDescriptor> KLDefaultAssetSortDescriptors()
{
  return {KLKeySortDescriptor{QStringLiteral("date"), true, std::nullopt},
          KLKeySortDescriptor{QStringLiteral("filename"), true, kKLStandardCompareSelector}};
}

std::optional<KLKeySortDescriptor> KLAssetSortDescriptor(const KLKeySortDescriptor &descriptor)
{
  // Both spellings are accepted, so a descriptor still counts as framework-sortable whether or not
  // it has been sanitized.
  if (descriptor.key != QLatin1String("date") && descriptor.key != QLatin1String("creationDate"))
    return std::nullopt;
  return KLKeySortDescriptor{QStringLiteral("creationDate"), descriptor.ascending, std::nullopt};
}

std::pair<QList<KLKeySortDescriptor>, QList<KLKeySortDescriptor>>
KLSplitSortDescriptors(const QList<KLKeySortDescriptor> &descriptors)
{
  // Stops at the first descriptor with no framework form. For example, [date, filename,
  // creationDate] gives [date] and [filename, creationDate]. The first list holds the original
  // descriptors unconverted, so a caller maps each through KLAssetSortDescriptor.
  qsizetype split = 0;
  while (split < descriptors.size() && KLAssetSortDescriptor(descriptors[split]))
    ++split;
  return {descriptors.mid(0, split), descriptors.mid(split)};
}

} // namespace velmora
