#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObject.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class KLFormatter;

// How the interface shows one property of an album or an asset: its display name, the formatter of its value and
// the text shown when there is no value. Never changes after construction.
class KLPropertyInfo : public RLObject
{
public:
  // From an info dictionary: "localizedName" (looked up in the library's "EntityKeyInfo" string table, the text
  // itself when there is no translation), "formatter" (an info dictionary naming a registered formatter class; no
  // formatter when it is missing or names no formatter) and "placeholderString".
  explicit KLPropertyInfo(const QVariantMap &infoDictionary);
  KLPropertyInfo(std::optional<QString> localizedName, std::shared_ptr<const KLFormatter> formatter,
                 std::optional<QString> placeholderString);

  const std::optional<QString> &localizedName() const { return m_localizedName; }
  const std::shared_ptr<const KLFormatter> &formatter() const { return m_formatter; }
  const std::optional<QString> &placeholderString() const { return m_placeholderString; }

  QVariantMap debugDictionary() const override;

private:
  const std::optional<QString> m_localizedName;
  const std::shared_ptr<const KLFormatter> m_formatter;
  const std::optional<QString> m_placeholderString;
};

using KLPropertyInfoPtr = std::shared_ptr<const KLPropertyInfo>;
using KLPropertyInfos = QHash<QString, KLPropertyInfoPtr>;

// The property infos of one entity, by property key (the key path under which the entity gives the value).
class KLPropertyFormatting : public RLObject
{
public:
  explicit KLPropertyFormatting(KLPropertyInfos propertyInfos) : m_propertyInfos(std::move(propertyInfos)) {}

  // The table's entries for albums and folders ("KLCollection") and for photos and videos ("KLAsset"), read once
  // per process from the library's resource "EntityKeyInfo.plist"; none when the resource is missing or unreadable.
  static std::shared_ptr<const KLPropertyFormatting> collectionPropertyFormatting();
  static std::shared_ptr<const KLPropertyFormatting> assetPropertyFormatting();

  // Every entity of a property list file of that form, by entity key. A missing or unreadable file gives an empty
  // table; an entity or property entry that is not a dictionary is skipped.
  static QHash<QString, std::shared_ptr<const KLPropertyFormatting>> propertyFormattingFromFile(const QString &path);

  KLPropertyInfoPtr propertyInfoForKey(const QString &key) const;
  KLPropertyInfos propertyInfos() const { return m_propertyInfos.get(); }
  void setPropertyInfos(KLPropertyInfos propertyInfos) { m_propertyInfos.set(std::move(propertyInfos)); }

  QVariantMap debugDictionary() const override;

private:
  RLSynchronized<KLPropertyInfos> m_propertyInfos;
};

} // namespace velmora
