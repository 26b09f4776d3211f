/*
 * Bridges a QMimeData and the in-memory pasteboard: under each of our types, one property-list
 * array is spread across items by index, so item i gathers entry i of every type. Arrays of
 * different lengths therefore leave some items without some types. Writing reverses this, filling
 * the gaps with a non-dictionary placeholder so that indexes line up again on reading. The
 * identity items build and parse the string dictionaries that photos and albums carry.
 */
#include "librarystore/pasteboard/KLPasteboard.h"

#include "foundation/runtime/RLPropertyList.h"

#include <QMimeData>

namespace velmora {

std::optional<QVariant> KLPasteboard::propertyList(size_t itemIndex, const QString &type) const
{
  // An out-of-range index gives none rather than failing.
  if (itemIndex >= m_items.size())
    return std::nullopt;
  const auto found = m_items[itemIndex].constFind(type);
  if (found == m_items[itemIndex].constEnd())
    return std::nullopt;
  return *found;
}

bool KLPasteboard::canRead(const QString &type) const
{
  for (const Item &item : m_items)
    if (item.contains(type))
      return true;
  return false;
}

QStringList KLPasteboard::ownTypes()
{
  return {NSPasteboardTypePhoto, NSPasteboardTypeAlbum, NSPasteboardTypeLibrary, NSPasteboardTypeLibraryGroup};
}

KLPasteboard KLPasteboard::fromMimeData(const QMimeData &mimeData, const QStringList &types)
{
  KLPasteboard pasteboard;
  // Each type is read on its own; a missing format, oversized data, unparsable data or too many
  // entries skips only that type.
  for (const QString &type : types) {
    if (!mimeData.hasFormat(type))
      continue;
    const QByteArray data = mimeData.data(type);
    if (data.size() > MaximumDataSize)
      continue;
    RLResult<QVariant> value = RLPropertyList::valueFromData(data);
    if (!value)
      continue;
    // A top-level value that is neither an array nor a dictionary leaves entries empty and adds
    // nothing.
    QVariantList entries;
    if (value->typeId() == QMetaType::QVariantList)
      entries = value->toList();
    else if (value->typeId() == QMetaType::QVariantMap)
      entries = {*value};
    if (entries.size() > MaximumItemCount)
      continue;
    // Items only ever grow: with a photo array of 3 entries and an album array of 1, there are 3
    // items, and only the first carries the album type.
    if (pasteboard.m_items.size() < size_t(entries.size()))
      pasteboard.m_items.resize(size_t(entries.size()));
    for (qsizetype index = 0; index < entries.size(); ++index)
      if (entries[index].typeId() == QMetaType::QVariantMap)
        pasteboard.m_items[size_t(index)].insert(type, entries[index]);
  }
  // Non-local URLs are dropped.
  for (const QUrl &url : mimeData.urls())
    if (url.isLocalFile())
      pasteboard.m_fileURLs.append(url);
  return pasteboard;
}

void KLPasteboard::writeToMimeData(QMimeData &mimeData) const
{
  QStringList types;
  // Types are gathered in first-seen order, so the output order follows the items.
  for (const Item &item : m_items)
    for (auto it = item.constBegin(); it != item.constEnd(); ++it)
      if (!types.contains(it.key()))
        types.append(it.key());
  for (const QString &type : types) {
    QVariantList entries;
    // An empty string is not a dictionary, so fromMimeData reads it back as an item without this
    // type.
    for (const Item &item : m_items)
      entries.append(item.value(type, QString()));
    // A type that fails to serialise is left out without an error.
    if (RLResult<QByteArray> data = RLPropertyList::dataFromValue(entries, RLPropertyListFormat::Binary))
      mimeData.setData(type, *data);
  }
  // Existing URLs in the mime data are only replaced when there are file URLs to write.
  if (!m_fileURLs.isEmpty())
    mimeData.setUrls(m_fileURLs);
}

QVariant KLIdentityPasteboardItem::pasteboardPropertyList(const QString &) const
{
  QVariantMap dictionary{{QStringLiteral("libraryIdentifier"), m_identifier.libraryIdentifier()},
                         {QStringLiteral("uuid"), m_identifier.uuid()}};
  if (m_name)
    dictionary.insert(QStringLiteral("name"), *m_name);
  return dictionary;
}

std::optional<KLIdentityPasteboardItem::Parsed> KLIdentityPasteboardItem::parse(const QVariant &propertyList)
{
  if (propertyList.typeId() != QMetaType::QVariantMap)
    return std::nullopt;
  const QVariantMap dictionary = propertyList.toMap();
  // Any non-string value, including the name, rejects the whole dictionary; extra string keys are
  // ignored.
  for (const QVariant &value : dictionary)
    if (value.typeId() != QMetaType::QString)
      return std::nullopt;
  const auto uuid = dictionary.constFind(QStringLiteral("uuid"));
  const auto library = dictionary.constFind(QStringLiteral("libraryIdentifier"));
  if (uuid == dictionary.constEnd() || library == dictionary.constEnd())
    return std::nullopt;
  const auto name = dictionary.constFind(QStringLiteral("name"));
  return Parsed{KLObjectIdentifier(uuid->toString(), library->toString()),
                name == dictionary.constEnd() ? std::nullopt : std::optional<QString>(name->toString())};
}

QString KLIdentityPasteboardItem::describe(const QString &className) const
{
  // Without a name, the text ends in a trailing space.
  return className + QStringLiteral(": ") + m_identifier.description() + QLatin1Char(' ') + m_name.value_or(QString());
}

std::optional<KLAssetPasteboardItem> KLAssetPasteboardItem::fromPasteboardPropertyList(const QVariant &propertyList,
                                                                                       const QString &)
{
  // Assets and collections parse the same dictionary, so what an item is depends only on the
  // pasteboard type it was read under.
  std::optional<Parsed> parsed = parse(propertyList);
  if (!parsed)
    return std::nullopt;
  return KLAssetPasteboardItem(parsed->identifier, parsed->name);
}

std::optional<KLCollectionPasteboardItem>
KLCollectionPasteboardItem::fromPasteboardPropertyList(const QVariant &propertyList, const QString &)
{
  std::optional<Parsed> parsed = parse(propertyList);
  if (!parsed)
    return std::nullopt;
  return KLCollectionPasteboardItem(parsed->identifier, parsed->name);
}

} // namespace velmora
