/*
 * Decodes a reverse-location keyed archive into place names, reading it through RLKeyedArchive
 * with a class allow-list and size and object limits. The root must be a PLRevGeoLocationInfo.
 * Names come first from its map item's sorted place infos, and only if those give none, from its
 * postal address. Both passes feed one NameList that trims, deduplicates and caps the names, and a
 * failed field read in either pass fails the whole record.
 */
#include "platform/photos/PlaceRecord_p.h"

#include "foundation/runtime/RLKeyedArchive.h"

namespace velmora::photos_detail {

namespace {

// The record's own classes; everything else in it is a built-in value or container.
const QStringList &placeRecordClasses()
{
  static const QStringList classes{
      QStringLiteral("PLRevGeoLocationInfo"),
      QStringLiteral("PLRevGeoMapItem"),
      QStringLiteral("PLRevGeoMapItemAdditionalPlaceInfo"),
      QStringLiteral("CNPostalAddress"),
      QStringLiteral("CNMutablePostalAddress"),
  };
  return classes;
}

// The place type the record gives a country.
constexpr qint64 kCountryPlaceType = 1;

RLError notARecord(const QString &why)
{
  return RLError::errorWithDomain(NSCocoaErrorDomain, RLCoderReadCorruptError,
                                  QStringLiteral("The place record could not be read: %1.").arg(why));
}

class NameList
{
public:
  // Names are trimmed first; empty, over-long and repeated names are dropped, and once
  // kMaximumPlaceNames are held every later one is ignored, so the earliest, most specific names
  // win.
  void add(QString name)
  {
    name = name.trimmed();
    if (name.isEmpty() || name.size() > kMaximumPlaceNameLength || m_names.size() >= kMaximumPlaceNames ||
        m_names.contains(name))
      return;
    m_names.append(name);
  }
  const QStringList &names() const { return m_names; }

private:
  QStringList m_names;
};

// A field that is absent, null or of another form reads as nothing; only a refused class or a damaged reference
// fails the record.
RLResult<RLArchivedValue> optionalField(const RLArchivedValue &object, const char *key)
{
  // A map item or address that is not an object, such as a null, yields a null value instead of an
  // error.
  if (!object.isObject())
    return RLArchivedValue();
  return object.field(QLatin1String(key));
}

RLResult<> addMapItemPlaces(const RLArchivedValue &mapItem, bool isHome, NameList &names)
{
  const auto sorted = optionalField(mapItem, "sortedPlaceInfos");
  if (!sorted)
    return RLFailure(sorted.error());
  // No sorted list means no names from the map item, which lets the postal address be used
  // instead.
  if (sorted->isNull())
    return {};
  const auto infos = sorted->array();
  if (!infos)
    return RLFailure(infos.error());
  for (const RLArchivedValue &info : *infos) {
    if (info.className() != QLatin1String("PLRevGeoMapItemAdditionalPlaceInfo"))
      continue;
    const auto name = info.field(QStringLiteral("name"));
    const auto area = info.field(QStringLiteral("area"));
    const auto type = info.field(QStringLiteral("placeType"));
    if (!name || !area || !type)
      return RLFailure(!name ? name.error() : !area ? area.error() : type.error());
    const QVariant areaValue = area->value();
    // The area must be a positive integer or double; an entry with area 0, no area or a string
    // area is skipped, as is one whose name is not a string.
    const bool hasArea = (areaValue.typeId() == QMetaType::Double || areaValue.typeId() == QMetaType::LongLong) &&
                         areaValue.toDouble() > 0.0;
    if (!hasArea || name->value().typeId() != QMetaType::QString)
      continue;
    // At home an entry typed 1 is skipped; a place type that is not an integer is kept.
    if (isHome && type->value().typeId() == QMetaType::LongLong && type->value().toLongLong() == kCountryPlaceType)
      continue;
    names.add(name->value().toString());
  }
  return {};
}

RLResult<> addPostalAddressPlaces(const RLArchivedValue &address, bool isHome, NameList &names)
{
  // Keys run from most to least specific, so the names keep that order; parts that are not strings
  // are ignored.
  for (const char *key : {"_subLocality", "_city", "_state", "_country"}) {
    if (isHome && qstrcmp(key, "_country") == 0)
      continue;
    const auto part = optionalField(address, key);
    if (!part)
      return RLFailure(part.error());
    if (part->value().typeId() == QMetaType::QString)
      names.add(part->value().toString());
  }
  return {};
}

} // namespace

RLResult<QStringList> placeNamesFromReverseLocationData(const QByteArray &data, bool isHome)
{
  const auto root = RLKeyedArchive::root(data, placeRecordClasses(),
                                         RLKeyedArchive::Limits{kMaximumPlaceRecordBytes, kMaximumPlaceRecordObjects});
  if (!root)
    return RLFailure(root.error());
  if (root->className() != QLatin1String("PLRevGeoLocationInfo"))
    return RLFailure(notARecord(QStringLiteral("it holds no location information")));
  NameList names;
  const auto mapItem = root->field(QStringLiteral("mapItem"));
  if (!mapItem)
    return RLFailure(mapItem.error());
  if (auto added = addMapItemPlaces(*mapItem, isHome, names); !added)
    return RLFailure(added.error());
  // The postal address is read only when the map item gave no names, so a damaged address cannot
  // fail a record whose map item already named places.
  if (names.names().isEmpty()) {
    const auto address = root->field(QStringLiteral("postalAddress"));
    if (!address)
      return RLFailure(address.error());
    if (auto added = addPostalAddressPlaces(*address, isHome, names); !added)
      return RLFailure(added.error());
  }
  return names.names();
}

} // namespace velmora::photos_detail
