#include "librarystore/fetch/KLAssetSorting.h"

#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/core/RLVariantTypes.h"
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
  const int typeId = value.typeId();
  if (typeId == QMetaType::Bool || RLIsIntegerTypeId(typeId)) {
    key.kind = KLAssetSortKey::Kind::number;
    key.number = value.toLongLong();
    return key;
  }
  if (RLIsFloatingTypeId(typeId)) {
    key.kind = KLAssetSortKey::Kind::real;
    key.real = value.toDouble();
    return key;
  }
  switch (typeId) {
  case QMetaType::UnknownType:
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

std::vector<qint64> KLAssetSortKeyMaker::stableOrder(const std::vector<KLAssetSortKey> &keys) const
{
  std::vector<qint64> order(keys.size());
  std::iota(order.begin(), order.end(), qint64(0));
  const bool allCollated = m_collator && std::all_of(keys.begin(), keys.end(), [](const KLAssetSortKey &key) {
                             return key.kind == KLAssetSortKey::Kind::text;
                           });
  if (!allCollated) {
    std::stable_sort(order.begin(), order.end(),
                     [&](qint64 a, qint64 b) { return compare(keys[size_t(a)], keys[size_t(b)]) < 0; });
    return order;
  }
  // Comparing collation keys in place reads each key's bytes from wherever it was allocated, and most comparisons
  // of a large sort were spent waiting for them. Each entry carries the eight bytes after the prefix that all keys
  // share (names often start alike: "IMG_"), read as a big-endian number, so most comparisons decide on the
  // entries alone; equal numbers fall back to the whole keys. A key shorter than the window is padded with zero
  // bytes: as no byte is below zero, a shorter key never sorts after a longer one on the padding alone.
  size_t common = keys.empty() ? 0 : size_t(keys.front().collation.size());
  for (const KLAssetSortKey &key : keys) {
    const QByteArray &first = keys.front().collation;
    size_t length = 0;
    const size_t limit = std::min(common, size_t(key.collation.size()));
    while (length < limit && key.collation[qsizetype(length)] == first[qsizetype(length)])
      ++length;
    common = length;
  }
  struct Entry
  {
    quint64 window;
    qint64 index;
  };
  std::vector<Entry> entries;
  entries.reserve(keys.size());
  for (size_t index = 0; index < keys.size(); ++index) {
    const QByteArray &bytes = keys[index].collation;
    quint64 window = 0;
    for (size_t i = common; i < common + 8; ++i)
      window = (window << 8) | (i < size_t(bytes.size()) ? quint8(bytes[qsizetype(i)]) : 0);
    entries.push_back({window, qint64(index)});
  }
  const bool ascending = m_descriptor->ascending;
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
    if (a.window != b.window)
      return ascending ? a.window < b.window : a.window > b.window;
    return compare(keys[size_t(a.index)], keys[size_t(b.index)]) < 0;
  });
  for (size_t position = 0; position < entries.size(); ++position)
    order[position] = entries[position].index;
  return order;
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
  std::vector<KLAssetPtr> sorted;
  sorted.reserve(assets.size());
  for (const qint64 index : maker.stableOrder(keys))
    sorted.push_back(std::move(assets[size_t(index)]));
  return sorted;
}

} // namespace velmora
