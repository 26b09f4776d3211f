#include "platform/photolibrary/MediaMetadata.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include "foundation/core/RLFileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/mman.h>
#include <sys/stat.h>

namespace velmora::photolibrary {

namespace {

enum AssetField {
  FPk,
  FEnt,
  FUuid,
  FKind,
  FKindSubtype,
  FDateCreated,
  FAddedDate,
  FModificationDate,
  FTimeZoneOffset,
  FTimeZoneName,
  FFilename,
  FDirectory,
  FOriginalFilename,
  FOriginalFileSize,
  FUti,
  FWidth,
  FHeight,
  FDuration,
  FFavorite,
  FHidden,
  FTrashed,
  FVisibility,
  FTitle,
  FCaption,
  FLatitude,
  FLongitude,
  FBurst,
  FBurstPick,
  FAdjustmentsState,
  FHasAdjustments,
  FSavedAssetType,
  FAvalancheKind,
  FDepthType,
  FHdrType,
  FPlaybackStyle,
  FPlaybackVariation,
  FSpatialType,
  FPackedBadge,
  FVideoCPDuration,
  FMediaGroup,
  FLocationData,
  FReverseLocation,
  FReverseLocationValid,
  FOriginalChoice,
  FOriginalWidth,
  FOriginalHeight,
  FInferredTimeZoneOffset,
  FAttributesPk,
  FFieldCount
};

struct FieldSource
{
  AssetField field;
  char table; // 'a' asset, 'x' additional attributes, 'd' description
  const char *column;
};

constexpr FieldSource kAssetFields[] = {
    {FPk, 'a', "Z_PK"},
    {FEnt, 'a', "Z_ENT"},
    {FUuid, 'a', "ZUUID"},
    {FKind, 'a', "ZKIND"},
    {FKindSubtype, 'a', "ZKINDSUBTYPE"},
    {FDateCreated, 'a', "ZDATECREATED"},
    {FAddedDate, 'a', "ZADDEDDATE"},
    {FModificationDate, 'a', "ZMODIFICATIONDATE"},
    {FTimeZoneOffset, 'x', "ZTIMEZONEOFFSET"},
    {FTimeZoneName, 'x', "ZTIMEZONENAME"},
    {FFilename, 'a', "ZFILENAME"},
    {FDirectory, 'a', "ZDIRECTORY"},
    {FOriginalFilename, 'x', "ZORIGINALFILENAME"},
    {FOriginalFileSize, 'x', "ZORIGINALFILESIZE"},
    {FUti, 'a', "ZUNIFORMTYPEIDENTIFIER"},
    {FWidth, 'a', "ZWIDTH"},
    {FHeight, 'a', "ZHEIGHT"},
    {FDuration, 'a', "ZDURATION"},
    {FFavorite, 'a', "ZFAVORITE"},
    {FHidden, 'a', "ZHIDDEN"},
    {FTrashed, 'a', "ZTRASHEDSTATE"},
    {FVisibility, 'a', "ZVISIBILITYSTATE"},
    {FTitle, 'x', "ZTITLE"},
    {FCaption, 'd', "ZLONGDESCRIPTION"},
    {FLatitude, 'a', "ZLATITUDE"},
    {FLongitude, 'a', "ZLONGITUDE"},
    {FBurst, 'a', "ZAVALANCHEUUID"},
    {FBurstPick, 'a', "ZAVALANCHEPICKTYPE"},
    {FAdjustmentsState, 'a', "ZADJUSTMENTSSTATE"},
    {FHasAdjustments, 'a', "ZHASADJUSTMENTS"},
    {FSavedAssetType, 'a', "ZSAVEDASSETTYPE"},
    {FAvalancheKind, 'a', "ZAVALANCHEKIND"},
    {FDepthType, 'a', "ZDEPTHTYPE"},
    {FHdrType, 'a', "ZHDRTYPE"},
    {FPlaybackStyle, 'a', "ZPLAYBACKSTYLE"},
    {FPlaybackVariation, 'a', "ZPLAYBACKVARIATION"},
    {FSpatialType, 'a', "ZSPATIALTYPE"},
    {FPackedBadge, 'a', "ZPACKEDBADGEATTRIBUTES"},
    {FVideoCPDuration, 'a', "ZVIDEOCPDURATIONVALUE"},
    {FMediaGroup, 'a', "ZMEDIAGROUPUUID"},
    {FLocationData, 'a', "ZLOCATIONDATA"},
    {FReverseLocation, 'x', "ZREVERSELOCATIONDATA"},
    {FReverseLocationValid, 'x', "ZREVERSELOCATIONDATAISVALID"},
    {FOriginalChoice, 'x', "ZORIGINALRESOURCECHOICE"},
    {FOriginalWidth, 'x', "ZORIGINALWIDTH"},
    {FOriginalHeight, 'x', "ZORIGINALHEIGHT"},
    {FInferredTimeZoneOffset, 'x', "ZINFERREDTIMEZONEOFFSET"},
    {FAttributesPk, 'x', "Z_PK"},
};
static_assert(std::size(kAssetFields) == FFieldCount);

// Checks the originals of many assets by listing each letter folder once: symbolic links are followed (and must
// stay inside the bundle) only where they occur.
class OriginalsProbe
{
public:
  explicit OriginalsProbe(const QString &libraryPath) : m_library(libraryPath) {}

  QString path(const QString &directory, const QString &filename, bool *exists)
  {
    *exists = false;
    if (!m_originalsChecked) {
      m_originalsSafe = isPlainOrInside(m_library + QStringLiteral("/originals"));
      m_originalsChecked = true;
    }
    // Assets come in row order, which mostly keeps one letter folder for a run of rows.
    if (!m_last || m_lastDirectory != directory) {
      auto listing = m_folders.find(directory);
      if (listing == m_folders.end())
        listing = m_folders.insert(directory, list(m_library + QStringLiteral("/originals/") + directory));
      m_last = &listing.value();
      m_lastDirectory = directory;
    }
    const Listing &listing = *m_last;
    if (!listing.safe)
      return {};
    QString file;
    file.reserve(listing.folder.size() + 1 + filename.size());
    file.append(listing.folder).append(QLatin1Char('/')).append(filename);
    const auto entry = listing.entries.constFind(filename);
    if (entry == listing.entries.constEnd())
      return file;
    unsigned char type = entry.value();
    if (type == DT_UNKNOWN) {
      struct stat st = {};
      if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
        return file;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      if (!staysInside(m_library, file))
        return {};
      *exists = QFileInfo(file).isFile();
      return file;
    }
    *exists = type == DT_REG;
    return file;
  }

private:
  struct Listing
  {
    QString folder;
    bool safe = true;
    QHash<QString, unsigned char> entries;
  };

  Listing list(const QString &folder) const
  {
    Listing listing;
    listing.folder = folder;
    listing.safe = m_originalsSafe && isPlainOrInside(folder);
    if (!listing.safe)
      return listing;
    // Listing a folder moves its access time unless it is opened without.
    RLFileDescriptor fd = openQuietly(folder, O_DIRECTORY);
    if (!fd)
      return listing;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd.get()), &::closedir);
    if (!dir)
      return listing;
    fd.release(); // closedir closes it
    while (const dirent *entry = ::readdir(dir.get()))
      listing.entries.insert(QFile::decodeName(entry->d_name), entry->d_type);
    return listing;
  }

  bool isPlainOrInside(const QString &path) const
  {
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
      return true; // nothing there: no file can be reached through it
    return !S_ISLNK(st.st_mode) || staysInside(m_library, path);
  }

  QString m_library;
  bool m_originalsChecked = false;
  bool m_originalsSafe = true;
  QHash<QString, Listing> m_folders;
  const Listing *m_last = nullptr; // set again after every insertion, which may move the table's values
  QString m_lastDirectory;
};

// The block of a large list of records is written once from start to end: in huge pages it costs one page fault
// per 2 MiB instead of one per 4 KiB, and on a virtual machine those faults took a third of a whole read.
void adviseHugePages(const void *data, size_t bytes)
{
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const std::uintptr_t begin = (std::uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(kHugePage - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// Positions of records in a list by a row id: a flat table where the ids lie close together (as the store's
// primary keys do), a sorted one otherwise. A repeated id finds its last position.
class PositionIndex
{
public:
  void reserve(qsizetype count) { m_pairs.reserve(size_t(count)); }
  void add(qint64 key, qsizetype position) { m_pairs.emplace_back(key, position); }

  void finish()
  {
    if (m_pairs.empty())
      return;
    const auto [low, high] = std::minmax_element(m_pairs.begin(), m_pairs.end(),
                                                 [](const auto &a, const auto &b) { return a.first < b.first; });
    m_base = low->first;
    const quint64 span = quint64(high->first) - quint64(low->first);
    if (span < quint64(m_pairs.size()) * 4 + 4096) {
      m_dense.assign(size_t(span) + 1, -1);
      for (const auto &[key, position] : m_pairs)
        m_dense[size_t(quint64(key) - quint64(m_base))] = position;
      m_pairs = {};
      return;
    }
    std::stable_sort(m_pairs.begin(), m_pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  }

  bool isEmpty() const { return m_dense.empty() && m_pairs.empty(); }

  qsizetype find(qint64 key) const
  {
    if (!m_dense.empty()) {
      const quint64 offset = quint64(key) - quint64(m_base);
      return offset < m_dense.size() ? m_dense[size_t(offset)] : -1;
    }
    const auto after = std::upper_bound(m_pairs.begin(), m_pairs.end(), key,
                                        [](qint64 k, const auto &pair) { return k < pair.first; });
    if (after == m_pairs.begin() || std::prev(after)->first != key)
      return -1;
    return std::prev(after)->second;
  }

private:
  std::vector<std::pair<qint64, qsizetype>> m_pairs;
  std::vector<qsizetype> m_dense;
  qint64 m_base = 0;
};

// Join rows (record, value) gathered per record in the join table's order, each record's values handed out at once
// so that its list is made at its final size: lists grown row by row reallocated every few rows.
class JoinGather
{
public:
  // Positions fit 32 bits: a list of more records than that could not be held in memory.
  void add(qsizetype record, qsizetype value) { m_rows.emplace_back(qint32(record), qint32(value)); }

  // Calls `take(record, values, count)` once for each record with values, in record order.
  template <typename F>
  void forEachRecord(qsizetype records, F &&take)
  {
    if (m_rows.empty())
      return;
    std::vector<qsizetype> start(size_t(records) + 1, 0);
    for (const auto &row : m_rows)
      ++start[size_t(row.first) + 1];
    for (size_t i = 1; i < start.size(); ++i)
      start[i] += start[i - 1];
    std::vector<qint32> values(m_rows.size());
    std::vector<qsizetype> next(start.begin(), start.end() - 1);
    for (const auto &row : m_rows)
      values[size_t(next[size_t(row.first)]++)] = row.second;
    m_rows = {};
    for (qsizetype record = 0; record < records; ++record) {
      const qsizetype count = start[size_t(record) + 1] - start[size_t(record)];
      if (count > 0)
        take(record, values.data() + start[size_t(record)], count);
    }
  }

private:
  std::vector<std::pair<qint32, qint32>> m_rows;
};

// Values that repeat across many assets (a letter folder, a type identifier, a time-zone name) are kept once: the
// records share one string for each instead of holding a copy per asset, which is memory a large read must first
// fault in.
class SharedTexts
{
public:
  QString share(QString text)
  {
    if (text.isEmpty())
      return text;
    for (const QString &known : m_known)
      if (known == text)
        return known;
    if (m_known.size() < 64)
      m_known.push_back(text);
    return text;
  }

private:
  std::vector<QString> m_known;
};

// The type identifiers of the few extensions a library's files have, each made once per reading.
class TypeIdentifiers
{
public:
  QString forFilename(const QString &filename)
  {
    if (filename.contains(QLatin1Char('/')))
      return typeIdentifierForExtension(QFileInfo(filename).suffix());
    // A plain name's extension is what follows its last dot, as QFileInfo::suffix has it.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QStringView suffix = dot < 0 ? QStringView() : QStringView(filename).mid(dot + 1);
    for (const auto &[known, identifier] : m_known)
      if (known == suffix)
        return identifier;
    QString identifier = typeIdentifierForExtension(suffix.toString());
    if (m_known.size() < 32)
      m_known.emplace_back(suffix.toString(), identifier);
    return identifier;
  }

private:
  std::vector<std::pair<QString, QString>> m_known;
};

} // namespace

RLResult<> PhotoLibrary::readAssets(const QString &where, const QVariant &argument, const AssetReadOptions &options,
                                    QList<AssetRecord> &out)
{
  const LibrarySchema &s = m_schema;
  if (!s.asset.exists() || !isSafeIdentifier(s.asset.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  // The additional attributes are reached from the asset row, or, where a layout lacks that column, by their
  // own back reference.
  QString join;
  bool haveX = false, haveD = false;
  if (s.additionalAttributes.exists() && isSafeIdentifier(s.additionalAttributes.name)) {
    if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES"))) {
      join += QStringLiteral(" LEFT JOIN %1 x ON x.Z_PK = a.ZADDITIONALATTRIBUTES").arg(s.additionalAttributes.name);
      haveX = true;
    } else if (s.additionalAttributes.has(QStringLiteral("ZASSET"))) {
      join += QStringLiteral(" LEFT JOIN %1 x ON x.ZASSET = a.Z_PK").arg(s.additionalAttributes.name);
      haveX = true;
    }
  }
  if (haveX && s.assetDescription.exists() && isSafeIdentifier(s.assetDescription.name) &&
      s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")) &&
      s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION"))) {
    join += QStringLiteral(" LEFT JOIN %1 d ON d.Z_PK = x.ZASSETDESCRIPTION").arg(s.assetDescription.name);
    haveD = true;
  }
  QStringList select;
  for (const FieldSource &f : kAssetFields) {
    const QString column = QLatin1String(f.column);
    bool present = false;
    if (f.table == 'a')
      present = s.asset.has(column);
    else if (f.table == 'x')
      present = haveX && s.additionalAttributes.has(column);
    else
      present = haveD;
    select.append(present ? QStringLiteral("%1.%2").arg(QLatin1Char(f.table)).arg(column) : QStringLiteral("NULL"));
  }
  QString sql = QStringLiteral("SELECT %1 FROM %2 a%3").arg(select.join(QStringLiteral(", ")), s.asset.name, join);
  QStringList conditions;
  if (s.asset.has(QStringLiteral("Z_ENT")) && s.assetEntity)
    conditions.append(QStringLiteral("a.Z_ENT IN (%1)").arg(entityList(s, s.assetEntity)));
  if (!where.isEmpty())
    conditions.append(where);
  if (!conditions.isEmpty())
    sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY a.Z_PK");

  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  if (!where.isEmpty())
    st->bindVariant(1, argument);
  // Reading every asset makes room for all rows first: each regrowth of the list would move every record read so
  // far into fresh memory, which took most of the read's time on a large library.
  if (where.isEmpty()) {
    auto counted = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(s.asset.name));
    if (counted && (*counted)->step().value_or(false)) {
      out.reserve(out.size() + qsizetype((*counted)->int64(0)));
      adviseHugePages(out.constData() + out.size(), size_t(out.capacity() - out.size()) * sizeof(AssetRecord));
    }
    if (counted)
      (*counted)->reset();
  }
  const qsizetype first = out.size();
  PositionIndex byAttributes;
  qint64 lastAttributesPk = 0; // what a reading of one asset asks the keyword join for
  OriginalsProbe originals(m_path);
  TypeIdentifiers typeIdentifiers;
  SharedTexts timeZoneNames, directories, uniformTypes;
  byAttributes.reserve(out.capacity() - first);
  auto read = st->forEachRow([&] {
    // Made in its place in the list and filled there: no record is built twice or moved.
    AssetRecord &r = out.emplaceBack();
    r.pk = st->int64(FPk);
    r.entity = int(st->int64(FEnt));
    r.uuid = st->text(FUuid);
    r.kind = int(st->int64(FKind));
    r.kindSubtype = int(st->int64(FKindSubtype));
    r.dateCreated = optionalDate(*st, FDateCreated);
    r.addedDate = optionalDate(*st, FAddedDate);
    r.modificationDate = optionalDate(*st, FModificationDate);
    if (auto offset = optionalInt(*st, FTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.timeZoneOffset = offset;
    r.timeZoneName = timeZoneNames.share(st->text(FTimeZoneName));
    r.filename = st->text(FFilename);
    r.directory = directories.share(st->text(FDirectory));
    r.originalFilename = st->text(FOriginalFilename);
    r.originalFileSize = optionalInt(*st, FOriginalFileSize);
    r.typeIdentifier = uniformTypes.share(st->text(FUti));
    r.originalTypeIdentifier = typeIdentifiers.forFilename(r.filename);
    if (r.originalTypeIdentifier.isEmpty())
      r.originalTypeIdentifier = r.typeIdentifier;
    r.width = st->int64(FWidth);
    r.height = st->int64(FHeight);
    r.duration = optionalReal(*st, FDuration).value_or(0.0);
    r.favorite = st->int64(FFavorite) != 0;
    r.hidden = st->int64(FHidden) != 0;
    r.trashedState = int(st->int64(FTrashed));
    r.visibilityState = int(st->int64(FVisibility));
    r.title = st->text(FTitle);
    r.caption = st->text(FCaption);
    const auto lat = optionalReal(*st, FLatitude);
    const auto lon = optionalReal(*st, FLongitude);
    // The library writes -180 for "no location"; anything outside the globe is no location either.
    if (lat && lon && *lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0 &&
        !(*lat == -180.0 && *lon == -180.0)) {
      r.latitude = lat;
      r.longitude = lon;
    }
    r.burstUuid = st->text(FBurst);
    r.burstPickType = int(st->int64(FBurstPick));
    r.adjustmentsState = int(st->int64(FAdjustmentsState));
    r.hasAdjustments = r.adjustmentsState != 0 || st->int64(FHasAdjustments) != 0;
    r.savedAssetType = int(st->int64(FSavedAssetType));
    r.avalancheKind = int(st->int64(FAvalancheKind));
    r.depthType = int(st->int64(FDepthType));
    r.hdrType = int(st->int64(FHdrType));
    r.playbackStyle = int(st->int64(FPlaybackStyle));
    r.playbackVariation = int(st->int64(FPlaybackVariation));
    r.spatialType = int(st->int64(FSpatialType));
    r.packedBadgeAttributes = st->int64(FPackedBadge);
    r.videoCPDurationValue = st->int64(FVideoCPDuration);
    r.mediaGroupUuid = st->text(FMediaGroup);
    // Encoded records are blobs; a cell of another type is no record.
    if (st->columnType(FLocationData) == 4 /* SQLITE_BLOB */)
      r.locationData = st->blob(FLocationData);
    if (st->columnType(FReverseLocation) == 4)
      r.reverseLocationData = st->blob(FReverseLocation);
    r.reverseLocationDataIsValid = st->int64(FReverseLocationValid) != 0;
    r.originalResourceChoice = int(st->int64(FOriginalChoice));
    r.originalWidth = st->int64(FOriginalWidth);
    r.originalHeight = st->int64(FOriginalHeight);
    if (auto offset = optionalInt(*st, FInferredTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.inferredTimeZoneOffset = offset;
    // A directory that is a path of its own (not one letter folder of originals/) names a file kept outside.
    r.isReferenced = r.directory.contains(QLatin1Char('/'));
    if (!r.isReferenced && bundlepaths::isSafeComponent(r.directory) && bundlepaths::isSafeComponent(r.filename)) {
      if (options.checkOriginals)
        r.originalPath = originals.path(r.directory, r.filename, &r.originalExists);
    }
    if (!st->isNull(FAttributesPk)) {
      lastAttributesPk = st->int64(FAttributesPk);
      byAttributes.add(lastAttributesPk, out.size() - 1 - first);
    }
  });
  if (!read)
    return read;
  const qsizetype count = out.size() - first;
  if (!options.relationships || count == 0)
    return {};
  byAttributes.finish();

  // Keywords and albums go through their join tables as row ids; titles and uuids come from small tables read
  // once, so each join row costs no text conversion. Join rows are gathered per asset and each asset's list is
  // made once.
  auto textByPk = [&](const TableInfo &table, const char *column, std::vector<QString> &texts,
                      PositionIndex &index) -> RLResult<> {
    auto ts = m_db->prepare(QStringLiteral("SELECT Z_PK, %1 FROM %2").arg(QLatin1String(column), table.name));
    if (!ts)
      return RLFailure(ts.error());
    auto textsRead = (*ts)->forEachRow([&] {
      QString text = (*ts)->text(1);
      if (!text.isEmpty()) {
        index.add((*ts)->int64(0), qsizetype(texts.size()));
        texts.push_back(std::move(text));
      }
    });
    index.finish();
    return textsRead;
  };
  auto readJoin = [&](const QString &sql, bool single, qint64 argument, const PositionIndex &records,
                      const PositionIndex &values, JoinGather &into) -> RLResult<> {
    auto js = m_db->prepare(sql);
    if (!js)
      return RLFailure(js.error());
    if (single)
      (*js)->bind(1, argument);
    return (*js)->forEachRow([&] {
      const qsizetype record = records.find((*js)->int64(0));
      const qsizetype value = values.find((*js)->int64(1));
      if (record >= 0 && value >= 0)
        into.add(record, value);
    });
  };
  const bool single = count == 1;

  const JoinTableInfo &kw = s.assetKeywords;
  if (kw.exists() && s.keyword.has(QStringLiteral("ZTITLE")) && !byAttributes.isEmpty() && isSafeIdentifier(kw.name) &&
      isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn) && isSafeIdentifier(s.keyword.name)) {
    std::vector<QString> titles;
    PositionIndex titleIndex;
    if (auto titlesRead = textByPk(s.keyword, "ZTITLE", titles, titleIndex); !titlesRead)
      return titlesRead;
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(kw.leftColumn, kw.rightColumn, kw.name);
    if (single)
      sql += QStringLiteral(" WHERE %1 = ?1").arg(kw.leftColumn);
    JoinGather gathered;
    auto joined = readJoin(sql, single, lastAttributesPk, byAttributes, titleIndex, gathered);
    if (!joined)
      return joined;
    // Each asset's titles sorted as QStringList::sort sorts them: by their rank in the sorted list of all titles.
    std::vector<qsizetype> order(titles.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return titles[size_t(a)] < titles[size_t(b)]; });
    std::vector<qsizetype> rank(titles.size());
    for (size_t i = 0; i < order.size(); ++i)
      rank[size_t(order[i])] =
          i > 0 && titles[size_t(order[i])] == titles[size_t(order[i - 1])] ? rank[size_t(order[i - 1])] : qsizetype(i);
    gathered.forEachRecord(count, [&](qsizetype record, qint32 *values, qsizetype n) {
      std::sort(values, values + n, [&](qint32 a, qint32 b) { return rank[size_t(a)] < rank[size_t(b)]; });
      QStringList &keywords = out[first + record].keywords;
      keywords.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        keywords.append(titles[size_t(values[i])]);
    });
  }

  const JoinTableInfo &aa = s.albumAssets;
  if (aa.exists() && s.album.has(QStringLiteral("ZUUID")) && isSafeIdentifier(aa.name) &&
      isSafeIdentifier(aa.leftColumn) && isSafeIdentifier(aa.rightColumn) && isSafeIdentifier(s.album.name)) {
    std::vector<QString> albumUuids;
    PositionIndex albumIndex;
    if (auto uuidsRead = textByPk(s.album, "ZUUID", albumUuids, albumIndex); !uuidsRead)
      return uuidsRead;
    PositionIndex byPk;
    byPk.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
      byPk.add(out[first + i].pk, i);
    byPk.finish();
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(aa.rightColumn, aa.leftColumn, aa.name);
    if (single)
      sql += QStringLiteral(" WHERE %1 = ?1").arg(aa.rightColumn);
    JoinGather gathered;
    if (auto joined = readJoin(sql, single, single ? out[first].pk : 0, byPk, albumIndex, gathered); !joined)
      return joined;
    gathered.forEachRecord(count, [&](qsizetype record, const qint32 *values, qsizetype n) {
      QStringList &uuids = out[first + record].albumUuids;
      uuids.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        uuids.append(albumUuids[size_t(values[i])]);
    });
  }
  return {};
}

RLResult<QList<AssetRecord>> PhotoLibrary::assets()
{
  QList<AssetRecord> out;
  auto read = readAssets(QString(), QVariant(), AssetReadOptions(), out);
  if (!read)
    return RLFailure(read.error());
  return out;
}

} // namespace velmora::photolibrary
