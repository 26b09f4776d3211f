/*
 * Builds KLAlbumTypeInfo from a property-list dictionary with strict type checks. The helpers
 * accept a value only when its stored QVariant type matches, so the string "5" is no integer and
 * only a real bool sets a flag. The album type is the only required key; every other field becomes
 * none, false or a default when absent or of the wrong type. The same object then resolves its
 * icon, preferring the theme name, and renders its fields as a multi-line description.
 */
#include "appfoundation/library/KLAlbumTypeInfo.h"

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "foundation/defaults/RLBundle.h"

namespace velmora {
namespace {

// Only the four integer meta types qualify; doubles, strings and bools do not, even when they hold
// whole numbers.
bool isInteger(const QVariant &value)
{
  return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
         value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::UInt;
}

std::optional<QString> text(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  if (value.typeId() != QMetaType::QString)
    return std::nullopt;
  return value.toString();
}

std::optional<qint64> integer(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  if (!isInteger(value))
    return std::nullopt;
  return value.toLongLong();
}

// A missing key or a non-bool value reads as false.
bool flag(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  return value.typeId() == QMetaType::Bool && value.toBool();
}

// "nil" marks an absent value in description().
QString orNil(const std::optional<QString> &value)
{
  return value ? *value : QStringLiteral("nil");
}

QString orNil(const std::optional<qint64> &value)
{
  return value ? QString::number(*value) : QStringLiteral("nil");
}

} // namespace

RLResult<std::shared_ptr<KLAlbumTypeInfo>> KLAlbumTypeInfo::fromPlistRepresentation(const QVariantMap &dictionary)
{
  const std::optional<qint64> rawType = integer(dictionary, QStringLiteral("albumType"));
  // The raw value must be a stored integer that KLAlbumType::fromRawValue knows; anything else
  // ends in the failure below.
  const std::optional<KLAlbumType> type = rawType ? KLAlbumType::fromRawValue(*rawType) : std::nullopt;
  if (!type)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No album type for info")));
  std::shared_ptr<KLAlbumTypeInfo> info(new KLAlbumTypeInfo);
  info->m_albumType = *type;
  info->m_uuid = text(dictionary, QStringLiteral("uuid"));
  info->m_customName = text(dictionary, QStringLiteral("customName"));
  info->m_customParentFolderUuid = text(dictionary, QStringLiteral("customParentFolderUuid"));
  info->m_special = flag(dictionary, QStringLiteral("special"));
  info->m_ignored = flag(dictionary, QStringLiteral("ignored"));
  // A missing or non-integer order number becomes 0.
  info->m_orderNumber = integer(dictionary, QStringLiteral("orderNumber")).value_or(0);
  // A non-string or absent "entity" leaves the member's default. A string that
  // KLEntityFromRawValue does not know becomes KLEntity::album.
  if (const std::optional<QString> entity = text(dictionary, QStringLiteral("entity")))
    info->m_entity = KLEntityFromRawValue(*entity).value_or(KLEntity::album);
  info->m_albumClass = integer(dictionary, QStringLiteral("albumClass"));
  info->m_albumSubclass = integer(dictionary, QStringLiteral("albumSubclass"));
  info->m_iconName = text(dictionary, QStringLiteral("iconName"));
  info->m_systemIconName = text(dictionary, QStringLiteral("systemIconName"));
  info->m_isRootAlbum = flag(dictionary, QStringLiteral("isRootAlbum"));
  info->m_isSynthetic = flag(dictionary, QStringLiteral("isSynthetic"));
  info->m_assetCollectionType = integer(dictionary, QStringLiteral("assetCollectionType"));
  info->m_assetCollectionSubtype = integer(dictionary, QStringLiteral("assetCollectionSubtype"));
  info->m_collectionListType = integer(dictionary, QStringLiteral("collectionListType"));
  info->m_collectionListSubtype = integer(dictionary, QStringLiteral("collectionListSubtype"));
  return info;
}

QIcon KLAlbumTypeInfo::icon() const
{
  // A system icon name wins over iconName and is looked up in the icon theme.
  if (m_systemIconName)
    return QIcon::fromTheme(*m_systemIconName);
  if (m_iconName) {
    // The icon comes from a PNG resource in the foundation bundle. An unknown name gives an empty
    // path and therefore an empty icon.
    const QString path = KLFoundationBundle()->pathForResource(*m_iconName, QStringLiteral("png"));
    if (path.isEmpty())
      return QIcon();
    QIcon icon(path);
    // The bundled image is marked as a mask.
    icon.setIsMask(true);
    return icon;
  }
  return QIcon();
}

QString KLAlbumTypeInfo::description() const
{
  // Entries are printed in this fixed order; optional values print "nil" when absent and flags
  // print "true" or "false".
  const QList<std::pair<QString, QString>> entries{
      {QStringLiteral("albumType"), m_albumType.description()},
      {QStringLiteral("uuid"), orNil(m_uuid)},
      {QStringLiteral("assetCollectionType"), orNil(m_assetCollectionType)},
      {QStringLiteral("assetCollectionSubtype"), orNil(m_assetCollectionSubtype)},
      {QStringLiteral("collectionListType"), orNil(m_collectionListType)},
      {QStringLiteral("customName"), orNil(m_customName)},
      {QStringLiteral("customParentFolderUuid"), orNil(m_customParentFolderUuid)},
      {QStringLiteral("iconName"), orNil(m_iconName)},
      {QStringLiteral("isRootAlbum"), m_isRootAlbum ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("isSynthetic"), m_isSynthetic ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("special"), m_special ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("ignored"), m_ignored ? QStringLiteral("true") : QStringLiteral("false")},
      {QStringLiteral("albumClass"), orNil(m_albumClass)},
      {QStringLiteral("albumSubclass"), orNil(m_albumSubclass)},
      {QStringLiteral("entity"), KLEntityName(m_entity)}};
  QStringList lines;
  for (const auto &[key, value] : entries)
    lines << QStringLiteral("    %1 = %2;").arg(key, value);
  // The object's address is printed in hex, followed by one "    key = value;" line per entry, for
  // example "    uuid = nil;".
  return QStringLiteral("<KLAlbumTypeInfo: 0x%1> {\n%2\n}")
      .arg(quintptr(this), 0, 16)
      .arg(lines.join(QLatin1Char('\n')));
}

} // namespace velmora
