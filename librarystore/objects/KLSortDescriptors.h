#pragma once

#include <QList>
#include <QString>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QVariant;

namespace velmora {

class KLAsset;
class KLAsyncOperation;
class KLFormatter;
struct KLBatchEditPreview;

// A sort by key: the key, the direction and the name of the comparison ("compare:" is the default comparison,
// "mrwdStandardCompare:" the application's standard one; none means the default). Its stored form is the
// foundation's sort-descriptor info dictionary.
struct KLKeySortDescriptor
{
  QString key;
  bool ascending = true;
  std::optional<QString> selector;
  friend bool operator==(const KLKeySortDescriptor &, const KLKeySortDescriptor &) = default;
};

inline const QString kKLStandardCompareSelector = QStringLiteral("mrwdStandardCompare:");

// The batch edit that writes a property.
enum class KLBatchEditKind { none, titles, captions, keywords };

// One asset property by which views sort, search, show and batch-edit. Equal by key. The index column and the
// sort clause are fixed texts of this table: keys restored from saved settings reach SQL only through
// property(for:), never spliced in.
struct KLObjectProperty
{
  QString key;
  std::function<QVariant(const KLAsset &)> read;
  QString indexColumnName;
  std::optional<QString> customSortClause;
  QString placeholderKey;
  QString localizedNameKey;
  QString localizedNamePluralKey;
  KLBatchEditKind batchEdit = KLBatchEditKind::none;

  friend bool operator==(const KLObjectProperty &a, const KLObjectProperty &b) { return a.key == b.key; }

  // The display formatter: the standard date formatter for the dates, a byte count for the size, the keyword list
  // for the keywords, the dimensions style for the dimensions; none for the others. Made once and shared.
  std::shared_ptr<const KLFormatter> formatter() const;
  // Short date and medium time, in the current locale.
  static std::shared_ptr<const KLFormatter> standardDateFormatter();
  // The singular name for a count of exactly 1, else the plural, localised; each word capitalised when asked.
  QString localizedName(qint64 count, bool capitalized) const;
  // The text of a batch-edit value (a text, a list of texts or a flag): the formatter's text where there is a
  // formatter (none when it gives none); else a text unchanged, a flag as "true" or "false", a list joined with ", ".
  std::optional<QString> stringForValue(const std::variant<QString, QStringList, bool> &value) const;
  // The kind of batch-edit operation that writes this property; none for properties not batch-edited.
  KLBatchEditKind batchEditOperationType() const { return batchEdit; }
  // The operation that applies the preview, made by the factory registered for the kind; none without a kind or
  // factory.
  std::shared_ptr<KLAsyncOperation> createBatchEditOperation(const KLBatchEditPreview &preview) const;

  static const KLObjectProperty &addedDate();
  static const KLObjectProperty &albums();
  static const KLObjectProperty &caption();
  static const KLObjectProperty &date();
  static const KLObjectProperty &dimensions();
  static const KLObjectProperty &displayName();
  static const KLObjectProperty &favorite();
  static const KLObjectProperty &filename();
  static const KLObjectProperty &fileSize();
  static const KLObjectProperty &keywords();
  static const KLObjectProperty &localizedKindString();
  static const KLObjectProperty &name();
  static const KLObjectProperty &placeName();
  static const KLObjectProperty &uuid();

  // The twelve sortable properties in their fixed order (not favorite, not uuid).
  static const QList<const KLObjectProperty *> &allAttributes();
  // By key among allAttributes; none for any other key.
  static const KLObjectProperty *propertyForKey(const QString &key);
};

// A property with a direction.
class KLSortDescriptor
{
public:
  KLSortDescriptor(const KLObjectProperty &attribute, bool ascending) : m_attribute(&attribute), m_ascending(ascending)
  {}
  const KLObjectProperty &attribute() const { return *m_attribute; }
  bool ascending() const { return m_ascending; }
  // The attribute's key, the direction and the default comparison.
  KLKeySortDescriptor sortDescriptor() const { return {m_attribute->key, m_ascending, std::nullopt}; }

  // Repairs a descriptor saved by an older version: "name" becomes "displayName", "creationDate" becomes "date",
  // and the default and dimensions comparisons become the standard one.
  static std::optional<KLKeySortDescriptor>
  sanitizeSortDescriptor(const std::optional<KLKeySortDescriptor> &descriptor);

private:
  const KLObjectProperty *m_attribute;
  bool m_ascending;
};

// "date" ascending, then "filename" ascending by the standard comparison.
QList<KLKeySortDescriptor> KLDefaultAssetSortDescriptors();
// For "date" or "creationDate": "creationDate" in the same direction (the photo framework's own key); else none.
std::optional<KLKeySortDescriptor> KLAssetSortDescriptor(const KLKeySortDescriptor &descriptor);
// The leading descriptors the photo framework can apply, and the rest from the first it cannot.
std::pair<QList<KLKeySortDescriptor>, QList<KLKeySortDescriptor>>
KLSplitSortDescriptors(const QList<KLKeySortDescriptor> &descriptors);

} // namespace velmora
