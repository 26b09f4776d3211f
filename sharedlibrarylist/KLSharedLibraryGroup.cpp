/*
 * Turns the list's property-list tree (a root array of group maps, each with a "libraries" array
 * of library maps) into KLSharedLibraryGroup values, top down through KLDecodeSharedLibraryGroups,
 * KLSharedLibraryGroup::decode and KLSharedLibraryInfo::decode. Each level stops at its first
 * failure and passes that error up unchanged, so one bad entry anywhere fails the whole list.
 * Errors take the coder's missing-key or wrong-type form and name the key at fault.
 */
#include "sharedlibrarylist/KLSharedLibraryGroup.h"

#include "foundation/files/CUAlias.h"

#include <QDir>

namespace velmora {

namespace {

// The decoder's codes: a key that is absent, a value of another type.
constexpr qint64 kCoderValueNotFoundError = 4865;
constexpr qint64 kCoderReadCorruptError = 4864;

RLError missingKey(const QString &key)
{
  return RLError::cocoaError(kCoderValueNotFoundError,
                             QStringLiteral("The data couldn’t be read because it is missing (key “%1”).").arg(key));
}

RLError wrongType(const QString &key)
{
  return RLError::cocoaError(
      kCoderReadCorruptError,
      QStringLiteral("The data couldn’t be read because it isn’t in the correct format (key “%1”).").arg(key));
}

// `what` names the key that held this value in the parent (such as "groups"), not a key inside it.
// Only a value that is already a map passes: nothing is converted.
RLResult<QVariantMap> dictionary(const QVariant &value, const QString &what)
{
  if (value.metaType().id() != QMetaType::QVariantMap)
    return RLFailure(wrongType(what));
  return value.toMap();
}

RLResult<QString> requiredString(const QVariantMap &map, const QString &key)
{
  const auto it = map.constFind(key);
  // A key holding an invalid QVariant counts as missing, not as the wrong type.
  if (it == map.constEnd() || !it->isValid())
    return RLFailure(missingKey(key));
  // Only an exact string passes, so a number under "name" fails rather than being turned into
  // text.
  if (it->metaType().id() != QMetaType::QString)
    return RLFailure(wrongType(key));
  return it->toString();
}

QUrl directoryURL(QString path)
{
  if (!path.endsWith(QLatin1Char('/')))
    path += QLatin1Char('/');
  return QUrl::fromLocalFile(path);
}

} // namespace

RLResult<KLSharedLibraryInfo> KLSharedLibraryInfo::decode(const QVariant &value)
{
  // Keys are checked in the order name, bookmarkData, path, so a map missing both "name" and
  // "path" reports "name".
  auto map = dictionary(value, QStringLiteral("libraries"));
  if (!map)
    return RLFailure(map.error());
  KLSharedLibraryInfo info;
  auto name = requiredString(*map, QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  info.m_name = *name;
  const QVariant bookmark = map->value(QStringLiteral("bookmarkData"));
  // An absent key gives an invalid QVariant here, which leaves m_bookmarkData empty instead of
  // failing.
  if (bookmark.isValid()) {
    if (bookmark.metaType().id() != QMetaType::QByteArray)
      return RLFailure(wrongType(QStringLiteral("bookmarkData")));
    info.m_bookmarkData = bookmark.toByteArray();
  }
  auto path = requiredString(*map, QStringLiteral("path"));
  if (!path)
    return RLFailure(path.error());
  info.m_path = *path;
  return info;
}

std::optional<QUrl> KLSharedLibraryInfo::libraryURLFromBookmarkData(const std::optional<QByteArray> &bookmarkData,
                                                                    const std::optional<QString> &path)
{
  if (bookmarkData) {
    const auto alias = CUAlias::aliasWithData(*bookmarkData);
    if (const auto resolved = alias->resolveAliasWithNoUI())
      return directoryURL(*resolved);
    // An empty recorded path falls through to `path`. An empty or absent `path` then gives
    // nullopt.
    if (const auto recorded = alias->aliasPath(); recorded && !recorded->isEmpty())
      return directoryURL(*recorded);
  }
  if (path && !path->isEmpty())
    return directoryURL(*path);
  return std::nullopt;
}

RLResult<KLSharedLibraryGroup> KLSharedLibraryGroup::decode(const QVariant &value)
{
  auto map = dictionary(value, QStringLiteral("groups"));
  if (!map)
    return RLFailure(map.error());
  KLSharedLibraryGroup group;
  // "libraries" is checked before "name", so a group missing both reports "libraries".
  const auto libraries = map->constFind(QStringLiteral("libraries"));
  if (libraries == map->constEnd() || !libraries->isValid())
    return RLFailure(missingKey(QStringLiteral("libraries")));
  if (libraries->metaType().id() != QMetaType::QVariantList)
    return RLFailure(wrongType(QStringLiteral("libraries")));
  // No partial group is kept: the first library that fails ends the decoding of the group.
  for (const QVariant &entry : libraries->toList()) {
    auto info = KLSharedLibraryInfo::decode(entry);
    if (!info)
      return RLFailure(info.error());
    group.m_libraries.append(std::move(*info));
  }
  auto name = requiredString(*map, QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  group.m_name = *name;
  return group;
}

RLResult<QList<KLSharedLibraryGroup>> KLDecodeSharedLibraryGroups(const QVariant &root)
{
  if (root.metaType().id() != QMetaType::QVariantList)
    return RLFailure(wrongType(QStringLiteral("root")));
  QList<KLSharedLibraryGroup> groups;
  for (const QVariant &entry : root.toList()) {
    auto group = KLSharedLibraryGroup::decode(entry);
    if (!group)
      return RLFailure(group.error());
    groups.append(std::move(*group));
  }
  return groups;
}

} // namespace velmora
