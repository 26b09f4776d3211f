#include "stores/direct/KLDirectReferencedFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtEndian>

#include <set>

namespace velmora {

namespace {

// The layout of a bookmark: "book", its length, a version and the offset of its data area; every later offset is
// relative to that area. The area begins with the offset of the first table of contents; each table lists
// (key, offset) pairs and links to the next. An item is its length, its type and its bytes.
constexpr quint32 kPathKey = 0x1004;
constexpr quint32 kStringType = 0x0101;
constexpr quint32 kArrayType = 0x0601;
constexpr quint32 kTableMagic = 0xfffffffe;
constexpr int kMaximumTables = 16;
constexpr qsizetype kMaximumComponents = 256;

class BookmarkReader
{
public:
  explicit BookmarkReader(const QByteArray &data) : m_data(data) {}

  std::optional<QString> path() const
  {
    if (m_data.size() < 16 || !m_data.startsWith("book"))
      return std::nullopt;
    const std::optional<quint32> areaStart = word(12);
    if (!areaStart || *areaStart < 16 || *areaStart >= quint32(m_data.size()))
      return std::nullopt;
    m_area = *areaStart;
    std::optional<quint32> table = areaWord(0);
    std::set<quint32> seen;
    for (int tables = 0; table && *table != 0 && tables < kMaximumTables; ++tables) {
      if (!seen.insert(*table).second)
        return std::nullopt;
      // size, magic, identifier, next table, entry count; then 12-byte entries
      const std::optional<quint32> magic = areaWord(qint64(*table) + 4);
      const std::optional<quint32> next = areaWord(qint64(*table) + 12);
      const std::optional<quint32> count = areaWord(qint64(*table) + 16);
      if (!magic || *magic != kTableMagic || !next || !count)
        return std::nullopt;
      for (quint32 i = 0; i < *count; ++i) {
        const qint64 entry = qint64(*table) + 20 + qint64(i) * 12;
        const std::optional<quint32> key = areaWord(entry);
        const std::optional<quint32> offset = areaWord(entry + 4);
        if (!key || !offset)
          return std::nullopt;
        if (*key == kPathKey)
          return pathAt(*offset);
      }
      table = next;
    }
    return std::nullopt;
  }

private:
  std::optional<quint32> word(qint64 at) const
  {
    if (at < 0 || at + 4 > m_data.size())
      return std::nullopt;
    return qFromLittleEndian<quint32>(m_data.constData() + at);
  }
  std::optional<quint32> areaWord(qint64 at) const { return word(qint64(m_area) + at); }

  // The bytes of the item at the offset when it has that type.
  std::optional<QByteArray> item(quint32 offset, quint32 type) const
  {
    const std::optional<quint32> length = areaWord(offset);
    const std::optional<quint32> itemType = areaWord(qint64(offset) + 4);
    const qint64 start = qint64(m_area) + offset + 8;
    if (!length || !itemType || *itemType != type || start + qint64(*length) > m_data.size())
      return std::nullopt;
    return m_data.mid(start, *length);
  }

  std::optional<QString> pathAt(quint32 offset) const
  {
    const std::optional<QByteArray> array = item(offset, kArrayType);
    if (!array || array->isEmpty() || array->size() % 4 != 0 || array->size() / 4 > kMaximumComponents)
      return std::nullopt;
    QStringList components;
    for (qsizetype i = 0; i < array->size(); i += 4) {
      const std::optional<QByteArray> bytes = item(qFromLittleEndian<quint32>(array->constData() + i), kStringType);
      if (!bytes)
        return std::nullopt;
      const QString component = QString::fromUtf8(*bytes);
      if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..") ||
          component.contains(QLatin1Char('/')) || component.contains(QChar(0)))
        return std::nullopt;
      components.append(component);
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
  }

  const QByteArray &m_data;
  mutable quint32 m_area = 0;
};

bool isRegularFile(const QString &path)
{
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

// A path relative to a volume: no empty, "." or ".." component, so it stays on the volume.
bool isContainedRelativePath(const QString &path)
{
  if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
    return false;
  for (const QString &component : path.split(QLatin1Char('/')))
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
      return false;
  return true;
}

} // namespace

std::optional<QString> KLBookmarkDataPath(const QByteArray &bookmarkData)
{
  return BookmarkReader(bookmarkData).path();
}

std::optional<QString> KLMountedVolumePath(const QString &volumeUuid)
{
  if (volumeUuid.isEmpty())
    return std::nullopt;
  // The system names each file system with a UUID by a link to its device.
  QDirIterator links(QStringLiteral("/dev/disk/by-uuid"), QDir::Files | QDir::System | QDir::NoDotAndDotDot);
  QString device;
  while (links.hasNext()) {
    links.next();
    if (links.fileName().compare(volumeUuid, Qt::CaseInsensitive) == 0) {
      device = links.fileInfo().canonicalFilePath();
      break;
    }
  }
  if (device.isEmpty())
    return std::nullopt;
  for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
    if (volume.isValid() && QFileInfo(QString::fromLocal8Bit(volume.device())).canonicalFilePath() == device)
      return volume.rootPath();
  return std::nullopt;
}

std::optional<QUrl>
KLReferencedFileURL(const KLReferencedFileRecord &record,
                    const std::function<std::optional<QString>(const QString &volumeUuid)> &mountedVolumePath)
{
  if (isContainedRelativePath(record.pathRelativeToVolume) && !record.volumeUuid.isEmpty() && mountedVolumePath)
    if (const std::optional<QString> root = mountedVolumePath(record.volumeUuid)) {
      const QString path = QDir(*root).filePath(record.pathRelativeToVolume);
      if (isRegularFile(path))
        return QUrl::fromLocalFile(path);
    }
  if (const std::optional<QString> path = KLBookmarkDataPath(record.bookmarkData); path && isRegularFile(*path))
    return QUrl::fromLocalFile(*path);
  return std::nullopt;
}

} // namespace velmora
