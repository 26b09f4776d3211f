/*
 * Turns the property list table of display details into KLPropertyFormatting objects. Each one
 * maps property keys to KLPropertyInfo values for one entity. allPropertyFormatting reads the
 * bundle's EntityKeyInfo.plist once per process, and the collection and asset accessors look up
 * their entity keys in that table. Each KLPropertyInfo takes its name from the bundle's string
 * table and its placeholder text as stored. It decodes its formatter from a nested info
 * dictionary, after the formatter classes are registered. KLPropertyFormatting keeps its infos in
 * RLSynchronized, so they can be read and replaced from different threads.
 */
#include "librarystore/formats/KLPropertyFormatting.h"

#include "foundation/collections/RLInfoDictionary.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/formats/KLFormatter.h"
#include "librarystore/formats/KLFormatterObjects.h"

#include <mutex>

namespace velmora {

namespace {

const QString kLocalizedName = QStringLiteral("localizedName");
const QString kFormatter = QStringLiteral("formatter");
const QString kPlaceholderString = QStringLiteral("placeholderString");

std::shared_ptr<RLBundle> libraryBundle()
{
  // The bundle is looked up on each call instead of being kept.
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"));
}

std::optional<QString> textEntry(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  // Only a stored string counts; numbers or other values give no entry and are not converted.
  if (value.typeId() != QMetaType::QString)
    return std::nullopt;
  return value.toString();
}

std::optional<QString> localizedNameEntry(const QVariantMap &dictionary)
{
  const std::optional<QString> name = textEntry(dictionary, kLocalizedName);
  if (!name)
    return std::nullopt;
  // The stored name is both the lookup key and the default, so a missing translation shows the
  // stored text itself.
  return libraryBundle()->localizedStringForKey(*name, *name, QStringLiteral("EntityKeyInfo"));
}

// Only registered formatter classes are made; a stored name that is not one of them gives no formatter.
std::shared_ptr<const KLFormatter> formatterEntry(const QVariantMap &dictionary)
{
  const QVariant entry = dictionary.value(kFormatter);
  // A missing or non-dictionary entry means no formatter, without any log entry.
  if (entry.typeId() != QMetaType::QVariantMap)
    return nullptr;
  // Registration has to come before decoding, or the stored class names would not resolve. Calling
  // it for every entry is allowed.
  KLRegisterFormatterClasses();
  RLResult<QVariant> object = RLObjectFromInfoDictionary(entry.toMap());
  // A dictionary that cannot be decoded is logged and the property keeps no formatter; the rest of
  // the entry still loads.
  if (!object) {
    RLLogManager::defaultManager().generalLogger()->logErrorString(QStringLiteral("Property formatter not made: ") +
                                                                   object.error().localizedDescription());
    return nullptr;
  }
  // A decoded object that is not a KLFormatter becomes nullptr without a log entry.
  return std::dynamic_pointer_cast<const KLFormatter>(RLObjectFromVariant(*object));
}

const QHash<QString, std::shared_ptr<const KLPropertyFormatting>> &allPropertyFormatting()
{
  static QHash<QString, std::shared_ptr<const KLPropertyFormatting>> table;
  static std::once_flag built;
  // Threads that arrive during the first load wait in call_once, so the table is never seen half
  // built. A missing resource leaves it empty, and every lookup then returns null.
  std::call_once(built, [] {
    const QString path = libraryBundle()->pathForResource(QStringLiteral("EntityKeyInfo"), QStringLiteral("plist"));
    if (path.isEmpty())
      return;
    table = KLPropertyFormatting::propertyFormattingFromFile(path);
  });
  return table;
}

} // namespace

// Delegates so that the dictionary form and the explicit form set the same three constant members.
KLPropertyInfo::KLPropertyInfo(const QVariantMap &infoDictionary)
    : KLPropertyInfo(localizedNameEntry(infoDictionary), formatterEntry(infoDictionary),
                     textEntry(infoDictionary, kPlaceholderString))
{}

KLPropertyInfo::KLPropertyInfo(std::optional<QString> localizedName, std::shared_ptr<const KLFormatter> formatter,
                               std::optional<QString> placeholderString)
    : m_localizedName(std::move(localizedName)), m_formatter(std::move(formatter)),
      m_placeholderString(std::move(placeholderString))
{}

// Absent optional fields are left out; the formatter appears as its own nested debug dictionary.
QVariantMap KLPropertyInfo::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  if (m_localizedName)
    dictionary.insert(kLocalizedName, *m_localizedName);
  if (m_formatter)
    dictionary.insert(kFormatter, m_formatter->debugDictionary());
  if (m_placeholderString)
    dictionary.insert(kPlaceholderString, *m_placeholderString);
  return dictionary;
}

std::shared_ptr<const KLPropertyFormatting> KLPropertyFormatting::collectionPropertyFormatting()
{
  // Null when the table failed to load or has no such entity.
  return allPropertyFormatting().value(QStringLiteral("KLCollection"));
}

std::shared_ptr<const KLPropertyFormatting> KLPropertyFormatting::assetPropertyFormatting()
{
  return allPropertyFormatting().value(QStringLiteral("KLAsset"));
}

QHash<QString, std::shared_ptr<const KLPropertyFormatting>>
KLPropertyFormatting::propertyFormattingFromFile(const QString &path)
{
  QHash<QString, std::shared_ptr<const KLPropertyFormatting>> table;
  RLResult<QVariant> root = RLPropertyList::readFile(path);
  // An unreadable file and a root that is not a dictionary are both logged, each with its own
  // reason, and give an empty table.
  if (!root || root->typeId() != QMetaType::QVariantMap) {
    RLLogManager::defaultManager().generalLogger()->logErrorString(
        QStringLiteral("Property formatting not read from ") + path +
        (root ? QStringLiteral(": not a dictionary") : QStringLiteral(": ") + root.error().localizedDescription()));
    return table;
  }
  const QVariantMap entities = root->toMap();
  for (auto entity = entities.cbegin(); entity != entities.cend(); ++entity) {
    // Non-dictionary entities are skipped silently, and so are non-dictionary properties below.
    if (entity.value().typeId() != QMetaType::QVariantMap)
      continue;
    const QVariantMap properties = entity.value().toMap();
    KLPropertyInfos infos;
    for (auto property = properties.cbegin(); property != properties.cend(); ++property) {
      if (property.value().typeId() != QMetaType::QVariantMap)
        continue;
      // Each info is built from its own dictionary, so any formatter is decoded here, at load
      // time.
      infos.insert(property.key(), std::make_shared<const KLPropertyInfo>(property.value().toMap()));
    }
    // An entity whose properties were all skipped still gets an entry, with no infos.
    table.insert(entity.key(), std::make_shared<const KLPropertyFormatting>(std::move(infos)));
  }
  return table;
}

KLPropertyInfoPtr KLPropertyFormatting::propertyInfoForKey(const QString &key) const
{
  // Null when the key is absent; the shared pointer keeps the info alive even if the infos are
  // replaced afterwards.
  return m_propertyInfos.read([&](const KLPropertyInfos &infos) { return infos.value(key); });
}

QVariantMap KLPropertyFormatting::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  QVariantMap infos;
  // The snapshot is built inside the read, so it matches a single state of the infos.
  m_propertyInfos.read([&](const KLPropertyInfos &all) {
    for (auto info = all.cbegin(); info != all.cend(); ++info)
      infos.insert(info.key(), info.value()->debugDictionary());
  });
  dictionary.insert(QStringLiteral("propertyInfos"), infos);
  return dictionary;
}

} // namespace velmora
