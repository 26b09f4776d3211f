#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace velmora {

// One library of the shared list, read-only once decoded. Keys other than "name", "bookmarkData" and "path" are the
// writer's business and are ignored.
class KLSharedLibraryInfo
{
public:
  // Fails on a missing "name" or "path", or on a value of the wrong type.
  static RLResult<KLSharedLibraryInfo> decode(const QVariant &value);

  const QString &name() const { return m_name; }
  const std::optional<QByteArray> &bookmarkData() const { return m_bookmarkData; }
  const QString &path() const { return m_path; }

  std::optional<QUrl> libraryURL() const { return libraryURLFromBookmarkData(m_bookmarkData, m_path); }
  // The bookmark resolved without mounting anything; else the path the bookmark records (even when nothing is there
  // now, such as on an unmounted volume); else `path`; all as directory URLs.
  static std::optional<QUrl> libraryURLFromBookmarkData(const std::optional<QByteArray> &bookmarkData,
                                                        const std::optional<QString> &path);

private:
  QString m_name;
  std::optional<QByteArray> m_bookmarkData;
  QString m_path;
};

// One group of the shared list with its libraries in display order.
class KLSharedLibraryGroup
{
public:
  // Fails, for the whole group, on a missing "libraries" or "name", or on any library that fails.
  static RLResult<KLSharedLibraryGroup> decode(const QVariant &value);

  const QList<KLSharedLibraryInfo> &libraries() const { return m_libraries; }
  const QString &name() const { return m_name; }

private:
  QList<KLSharedLibraryInfo> m_libraries;
  QString m_name;
};

// The groups of a whole list; a root that is not an array, or any group that fails, fails the list.
RLResult<QList<KLSharedLibraryGroup>> KLDecodeSharedLibraryGroups(const QVariant &root);

} // namespace velmora
