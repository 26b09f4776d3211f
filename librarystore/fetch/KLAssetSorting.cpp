#include "librarystore/fetch/KLAssetSorting.h"

#include "foundation/collections/RLCollectionHelpers.h"
#include "librarystore/objects/KLAsset.h"

#include <QDateTime>
#include <QLocale>
#include <QSizeF>

#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velmora {

namespace {

template <class T>
int threeWay(const T &a, const T &b)
{
  return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace

// Collation keys of the standard comparison, made straight into one byte array per text. QCollator's keys cost
// three allocations each and hide their bytes behind two pointers, which dominated sorts of large lists; these
// are made from an ICU collator set up exactly as QCollator sets up its own (case-insensitive is secondary
// strength, numeric mode on, normalisation on, punctuation not ignored), so the order is QCollator's. The C
// locale, where QCollator uses no ICU collator, orders by the UTF-8 bytes as QCollator does there.
class KLAssetSortKeyMaker::Collator
{
public:
  explicit Collator(const QLocale &locale)
  {
    if (locale.language() == QLocale::C)
      return;
    UErrorCode status = U_ZERO_ERROR;
    m_collator =
        ucol_open(locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1().constData(), &status);
    ucol_setAttribute(m_collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(m_collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(m_collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) {
      ucol_close(m_collator);
      m_collator = nullptr;
    }
  }
  ~Collator() { ucol_close(m_collator); }
  Collator(const Collator &) = delete;
  Collator &operator=(const Collator &) = delete;

  QByteArray sortKey(const QString &text) const
  {
    if (!m_collator)
      return text.toUtf8();
    const auto *characters = reinterpret_cast<const UChar *>(text.constData());
    const auto length = int32_t(text.size());
    // Keys of Latin text take a little more than two bytes per character; one retry covers the rest.
    QByteArray key(qsizetype(32 + 3 * text.size()), Qt::Uninitialized);
    int32_t size =
        ucol_getSortKey(m_collator, characters, length, reinterpret_cast<uint8_t *>(key.data()), int32_t(key.size()));
    if (size > key.size()) {
      key.resize(size);
      size = ucol_getSortKey(m_collator, characters, length, reinterpret_cast<uint8_t *>(key.data()), size);
    }
    key.truncate(size);
    return key;
  }

private:
  UCollator *m_collator = nullptr;
};

KLAssetSortKeyMaker::KLAssetSortKeyMaker(std::optional<KLKeySortDescriptor> descriptor)
    : m_descriptor(std::move(descriptor))
{
  if (!m_descriptor)
    return;
  const QString &key = m_descriptor->key;
  m_isDate = key == QLatin1String("date") || key == QLatin1String("creationDate");
  m_property = key == QLatin1String("uuid") ? &KLObjectProperty::uuid() : KLObjectProperty::propertyForKey(key);
  if (m_descriptor->selector == kKLStandardCompareSelector)
    m_collator = std::make_unique<Collator>(QLocale());
}

KLAssetSortKeyMaker::~KLAssetSortKeyMaker() = default;

KLAssetSortKey KLAssetSortKeyMaker::key(const KLAsset &asset) const
{
  KLAssetSortKey key;
  if (m_isDate) {
    if (const auto date = asset.date(); date && date->isValid()) {
      key.kind = KLAssetSortKey::Kind::number;
      key.number = date->toMSecsSinceEpoch();
    }
    return key;
  }
  if (!m_property)
    return key;
  const QVariant value = m_property->read(asset);
  switch (value.typeId()) {
  case QMetaType::UnknownType:
    break;
  case QMetaType::Bool:
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    key.kind = KLAssetSortKey::Kind::number;
    key.number = value.toLongLong();
    break;
  case QMetaType::Double:
  case QMetaType::Float:
    key.kind = KLAssetSortKey::Kind::real;
    key.real = value.toDouble();
    break;
  case QMetaType::QDateTime:
    if (value.toDateTime().isValid()) {
      key.kind = KLAssetSortKey::Kind::number;
      key.number = value.toDateTime().toMSecsSinceEpoch();
    }
    break;
  case QMetaType::QString:
    key.kind = KLAssetSortKey::Kind::text;
    if (m_collator)
      key.collation = m_collator->sortKey(value.toString());
    else
      key.text = value.toString();
    break;
  case QMetaType::QSizeF: {
    const QSizeF size = value.toSizeF();
    key.kind = KLAssetSortKey::Kind::area;
    key.width = qint64(size.width());
    key.height = qint64(size.height());
    break;
  }
  default:
    key.kind = KLAssetSortKey::Kind::other;
    key.other = value;
    break;
  }
  return key;
}

int KLAssetSortKeyMaker::compare(const KLAssetSortKey &a, const KLAssetSortKey &b) const
{
  if (!m_descriptor)
    return 0;
  int order = 0;
  using Kind = KLAssetSortKey::Kind;
  if (a.kind != b.kind) {
    order = threeWay(int(a.kind), int(b.kind));
  } else {
    switch (a.kind) {
    case Kind::absent:
      break;
    case Kind::number:
      order = threeWay(a.number, b.number);
      break;
    case Kind::real:
      order = threeWay(a.real, b.real);
      break;
    case Kind::text:
      if (m_collator) {
        order = std::clamp(a.collation.compare(b.collation), -1, 1);
      } else {
        order = std::clamp(QString::compare(a.text, b.text), -1, 1);
      }
      break;
    case Kind::area: {
      // Areas may exceed 64 bits only for absurd sizes; compare them as 128-bit products.
      const __int128 areaA = __int128(a.width) * a.height, areaB = __int128(b.width) * b.height;
      order = threeWay(areaA, areaB);
      if (order == 0)
        order = threeWay(a.width, b.width);
      if (order == 0)
        order = threeWay(a.height, b.height);
      break;
    }
    case Kind::other:
      order = RLCompareValues(a.other, b.other);
      break;
    }
  }
  return m_descriptor->ascending ? order : -order;
}

QVariantMap KLSortDescriptorDebugDictionary(const KLKeySortDescriptor &descriptor)
{
  return {{QStringLiteral("key"), descriptor.key},
          {QStringLiteral("ascending"), descriptor.ascending},
          {QStringLiteral("selector"), descriptor.selector.value_or(QStringLiteral("(null)"))}};
}

std::vector<KLAssetPtr> KLSortedAssets(std::vector<KLAssetPtr> assets,
                                       const std::optional<KLKeySortDescriptor> &descriptor)
{
  if (!descriptor)
    return assets;
  const KLAssetSortKeyMaker maker(descriptor);
  std::vector<KLAssetSortKey> keys;
  keys.reserve(assets.size());
  for (const KLAssetPtr &asset : assets)
    keys.push_back(maker.key(*asset));
  std::vector<size_t> order(assets.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return maker.compare(keys[a], keys[b]) < 0; });
  std::vector<KLAssetPtr> sorted;
  sorted.reserve(assets.size());
  for (const size_t index : order)
    sorted.push_back(std::move(assets[index]));
  return sorted;
}

} // namespace velmora
