#pragma once

// Photos and albums travel between views and libraries as identity-only items under the application's own types;
// on Qt the types are MIME types of a QMimeData.

#include "librarystore/objects/KLObjectIdentifier.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <vector>

class QMimeData;

namespace velmora {

inline const QString NSPasteboardTypePhoto = QStringLiteral("com.brindlecote.photo");
inline const QString NSPasteboardTypeAlbum = QStringLiteral("com.brindlecote.album");
inline const QString NSPasteboardTypeLibrary = QStringLiteral("com.brindlecote.photolibrary");
inline const QString NSPasteboardTypeLibraryGroup = QStringLiteral("com.brindlecote.library-group");
// The saved search predicate's document type.
inline const QString KLSearchPredicateTypeIdentifier = QStringLiteral("com.brindlecote.vl-search-predicate");

// A pasteboard as drag and copy code reads it: items in order, each holding property lists by type, and the file
// URLs that came with it.
//
// In a QMimeData the data under one of our types is a property list: an array with one entry per pasteboard item
// (an entry that is not a dictionary stands for an item without this type), or a single dictionary for one item.
// Data from outside is only parsed as a property list, never unarchived, and refused beyond MaximumDataSize bytes
// or MaximumItemCount items.
class KLPasteboard
{
public:
  using Item = QHash<QString, QVariant>;
  static constexpr qsizetype MaximumDataSize = 1 << 20;
  static constexpr qsizetype MaximumItemCount = 100000;

  KLPasteboard() = default;
  explicit KLPasteboard(std::vector<Item> items, QList<QUrl> fileURLs = {})
      : m_items(std::move(items)), m_fileURLs(std::move(fileURLs))
  {}

  const std::vector<Item> &items() const { return m_items; }
  void appendItem(Item item) { m_items.push_back(std::move(item)); }
  // The item's property list for the type; none when the item has none.
  std::optional<QVariant> propertyList(size_t itemIndex, const QString &type) const;
  // Some item carries the type.
  bool canRead(const QString &type) const;
  // Only file URLs; none when the pasteboard carried none.
  const QList<QUrl> &fileURLs() const { return m_fileURLs; }
  void setFileURLs(QList<QUrl> fileURLs) { m_fileURLs = std::move(fileURLs); }

  // The pasteboard of a drag or paste; `types` are the item types to read (our own types by default).
  static KLPasteboard fromMimeData(const QMimeData &mimeData, const QStringList &types = ownTypes());
  // Writes every type of every item, and the file URLs, into the mime data.
  void writeToMimeData(QMimeData &mimeData) const;
  static QStringList ownTypes();

private:
  std::vector<Item> m_items;
  QList<QUrl> m_fileURLs;
};

// What photos and albums put on the pasteboard: an object identifier and an optional display name. The property
// list is a dictionary of strings: "libraryIdentifier", "uuid" and "name" (left out without a name).
class KLIdentityPasteboardItem
{
public:
  const std::optional<QString> &name() const { return m_name; }
  const QString &uuid() const { return m_identifier.uuid(); }
  const QString &libraryIdentifier() const { return m_identifier.libraryIdentifier(); }
  // The dictionary above, whatever type is asked for.
  QVariant pasteboardPropertyList(const QString &type = {}) const;

protected:
  KLIdentityPasteboardItem(KLObjectIdentifier identifier, std::optional<QString> name)
      : m_identifier(std::move(identifier)), m_name(std::move(name))
  {}
  // The identifier and name of a dictionary of strings holding "uuid" and "libraryIdentifier"; none otherwise.
  struct Parsed
  {
    KLObjectIdentifier identifier;
    std::optional<QString> name;
  };
  static std::optional<Parsed> parse(const QVariant &propertyList);
  QString describe(const QString &className) const;

  KLObjectIdentifier m_identifier;
  std::optional<QString> m_name;
};

class KLAssetPasteboardItem final : public KLIdentityPasteboardItem
{
public:
  KLAssetPasteboardItem(KLObjectIdentifier assetIdentifier, std::optional<QString> name)
      : KLIdentityPasteboardItem(std::move(assetIdentifier), std::move(name))
  {}
  const KLObjectIdentifier &assetIdentifier() const { return m_identifier; }
  // "KLAssetPasteboardItem: <identifier> <name>"
  QString description() const { return describe(QStringLiteral("KLAssetPasteboardItem")); }
  static QStringList readableTypes() { return {NSPasteboardTypePhoto}; }
  static QStringList writableTypes() { return {NSPasteboardTypePhoto}; }
  // The type is not examined.
  static std::optional<KLAssetPasteboardItem> fromPasteboardPropertyList(const QVariant &propertyList,
                                                                         const QString &type = {});
};

class KLCollectionPasteboardItem final : public KLIdentityPasteboardItem
{
public:
  KLCollectionPasteboardItem(KLObjectIdentifier collectionIdentifier, std::optional<QString> name)
      : KLIdentityPasteboardItem(std::move(collectionIdentifier), std::move(name))
  {}
  const KLObjectIdentifier &collectionIdentifier() const { return m_identifier; }
  QString description() const { return describe(QStringLiteral("KLCollectionPasteboardItem")); }
  static QStringList readableTypes() { return {NSPasteboardTypeAlbum}; }
  static QStringList writableTypes() { return {NSPasteboardTypeAlbum}; }
  static std::optional<KLCollectionPasteboardItem> fromPasteboardPropertyList(const QVariant &propertyList,
                                                                              const QString &type = {});
};

// The item made from the first pasteboard item's property list for the type (none given: the item class's first
// readable type); only the first pasteboard item is looked at.
template <class ItemClass>
std::optional<ItemClass> KLReadFirstItem(const KLPasteboard &pasteboard, std::optional<QString> type = {})
{
  const QStringList readable = ItemClass::readableTypes();
  if (!type && readable.isEmpty())
    return std::nullopt;
  const QString chosen = type.value_or(readable.first());
  if (pasteboard.items().empty())
    return std::nullopt;
  const std::optional<QVariant> propertyList = pasteboard.propertyList(0, chosen);
  if (!propertyList)
    return std::nullopt;
  return ItemClass::fromPasteboardPropertyList(*propertyList, chosen);
}

// The items made from every pasteboard item that carries the type, in order (an empty list when there are none);
// none only when no type can be chosen.
template <class ItemClass>
std::optional<std::vector<ItemClass>> KLReadAllItems(const KLPasteboard &pasteboard, std::optional<QString> type = {})
{
  const QStringList readable = ItemClass::readableTypes();
  if (!type && readable.isEmpty())
    return std::nullopt;
  const QString chosen = type.value_or(readable.first());
  std::vector<ItemClass> items;
  for (size_t index = 0; index < pasteboard.items().size(); ++index)
    if (const std::optional<QVariant> propertyList = pasteboard.propertyList(index, chosen))
      if (std::optional<ItemClass> item = ItemClass::fromPasteboardPropertyList(*propertyList, chosen))
        items.push_back(std::move(*item));
  return items;
}

} // namespace velmora
