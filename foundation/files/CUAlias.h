#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

// A persistent reference to a file or folder that still finds it after a move or a rename. The record holds the
// item's path, its device and inode, the file system's UUID (where readable) and, when made relative to a base,
// the path below that base; its bytes are a binary property list of our own ("CUAliasVersion" 1).
//
// Resolution: the stored path when the item there still has the inode; else the path below a given base; else a
// bounded search of the volume near the old place for the same inode (the item was moved or renamed); else the
// stored path when something exists there (the item was replaced).
//
// Alias files are files of our own format: the line "VELMORA-ALIAS 1" and the record's bytes.
class CUAlias
{
public:
  // Fails when the path does not exist: OSStatus -43 "Could not create file system reference for path …".
  static RLResult<std::shared_ptr<CUAlias>> aliasWithPath(const QString &path);
  static std::shared_ptr<CUAlias> aliasWithPathRelativeToPath(const QString &path, const QString &basePath);
  // Null when the URL names no existing local item.
  static std::shared_ptr<CUAlias> aliasWithURL(const QUrl &url);
  // Takes the bytes as they are; they are checked when resolved.
  static std::shared_ptr<CUAlias> aliasWithData(const QByteArray &data);

  std::shared_ptr<CUAlias> copy() const;
  // "<CUAlias: 0x… aliasPath = …>"
  QString description() const;

  std::optional<QString> resolveAlias() { return resolveAliasRelativeToPath({}, nullptr, 0); }
  std::optional<QString> resolveAliasWithNoUI() { return resolveAliasRelativeToPath({}, nullptr, 1); }
  // `wasChanged` tells whether the record was brought up to date (the item had moved); `mountFlags` are accepted
  // for callers' sake: nothing here asks the user anything.
  std::optional<QString> resolveAliasRelativeToPath(const QString &basePath, bool *wasChanged = nullptr,
                                                    quint32 mountFlags = 0);

  QByteArray aliasData() const { return m_data; }
  // The path stored for the target, not resolved.
  std::optional<QString> aliasPath() const;
  // Always none (kept for callers of the record's interface).
  std::optional<QStringList> allPaths() const { return std::nullopt; }

  static bool isAliasFileFromPath(const QString &path);
  // The item an alias file leads to, following chains of alias files; a path that is no alias file answers itself.
  static RLResult<QString> pathFromAliasFile(const QString &path, bool withMount);
  // Resolves symbolic links and alias files along the path, component by component. Relative link destinations
  // are read against the link's folder. A cycle fails with "Path … contains circular alias/symlink references".
  static RLResult<QString> pathByResolvingSymlinksAndAliasesInPath(const QString &path);

  // Writes an alias file for this record (the stand-in for the desktop's "make alias") through RLAtomicFile;
  // refuses an existing path.
  RLResult<> writeAliasFileAtPath(const QString &path) const;

  // Upper bound of folder entries a moved-item search reads before giving up.
  static constexpr int SearchLimit = 50000;

private:
  explicit CUAlias(QByteArray data) : m_data(std::move(data)) {}
  QByteArray m_data;
};

} // namespace velmora
