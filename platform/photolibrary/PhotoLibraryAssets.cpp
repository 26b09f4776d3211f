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
#include <span>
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
  FDepthType,
  FHdrType,
  FPlaybackStyle,
  FPlaybackVariation,
  FPackedBadge,
  FLocationData,
  FOriginalChoice,
  FOriginalWidth,
  FOriginalHeight,
  FInferredTimeZoneOffset,
  FAttributesPk,
  FFieldCount
};

// Values of `AssetDetails`, read for one asset on demand.
enum DetailField {
  DAvalancheKind,
  DSpatialType,
  DVideoCPDuration,
  DMediaGroup,
  DReverseLocation,
  DReverseLocationValid,
  DFieldCount
};

struct FieldSource
{
  int field;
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
    {FDepthType, 'a', "ZDEPTHTYPE"},
    {FHdrType, 'a', "ZHDRTYPE"},
    {FPlaybackStyle, 'a', "ZPLAYBACKSTYLE"},
    {FPlaybackVariation, 'a', "ZPLAYBACKVARIATION"},
    {FPackedBadge, 'a', "ZPACKEDBADGEATTRIBUTES"},
    {FLocationData, 'a', "ZLOCATIONDATA"},
    {FOriginalChoice, 'x', "ZORIGINALRESOURCECHOICE"},
    {FOriginalWidth, 'x', "ZORIGINALWIDTH"},
    {FOriginalHeight, 'x', "ZORIGINALHEIGHT"},
    {FInferredTimeZoneOffset, 'x', "ZINFERREDTIMEZONEOFFSET"},
    {FAttributesPk, 'x', "Z_PK"},
};
static_assert(std::size(kAssetFields) == FFieldCount);

constexpr FieldSource kDetailFields[] = {
    {DAvalancheKind, 'a', "ZAVALANCHEKIND"},          {DSpatialType, 'a', "ZSPATIALTYPE"},
    {DVideoCPDuration, 'a', "ZVIDEOCPDURATIONVALUE"}, {DMediaGroup, 'a', "ZMEDIAGROUPUUID"},
    {DReverseLocation, 'x', "ZREVERSELOCATIONDATA"},  {DReverseLocationValid, 'x', "ZREVERSELOCATIONDATAISVALID"},
};
static_assert(std::size(kDetailFields) == DFieldCount);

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

// The texts of a record made in one block: each string is a slice of the block, which counts the strings using it,
// so a record's uuid, original's path and name and other texts cost one allocation instead of one each. A string
// grown or changed later is copied out as usual; a copy keeps the room before its slice, so the texts most likely
// to be grown (the uuid) come first. The block is freed with the last of its strings.
class TextArena
{
public:
  TextArena() = default;
  ~TextArena() { release(); }
  TextArena(const TextArena &) = delete;
  TextArena &operator=(const TextArena &) = delete;

  // Starts the block of the next record, with room for `chars` characters and their strings' terminating zeros.
  void startRecord(qsizetype chars)
  {
    release();
    if (chars > 0)
      allocate(chars);
  }

  static bool isAscii(QByteArrayView bytes)
  {
    unsigned char any = 0;
    for (const char c : bytes)
      any |= static_cast<unsigned char>(c);
    return any < 0x80;
  }

  // A column's text: exactly what `text` makes of it, ASCII texts in the arena.
  QString text(const SqliteStatement &st, int column)
  {
    const QByteArrayView bytes = st.utf8(column);
    if (bytes.isEmpty() || !isAscii(bytes))
      return st.text(column);
    return ascii(QStringView(), bytes);
  }

  // `prefix` followed by `ascii` (ASCII bytes) as one string.
  QString ascii(QStringView prefix, QByteArrayView ascii)
  {
    const qsizetype size = prefix.size() + ascii.size();
    char16_t *out = room(size);
    std::copy(prefix.utf16(), prefix.utf16() + prefix.size(), out);
    std::transform(ascii.begin(), ascii.end(), out + prefix.size(),
                   [](char c) { return char16_t(static_cast<unsigned char>(c)); });
    return take(out, size);
  }

  // The end of `text` from `from` on, sharing its block when it has one.
  static QString tail(const QString &text, qsizetype from)
  {
    QString::DataPointer d = text.data_ptr(); // holds its own reference to the block
    if (!d.isMutable())
      return text.sliced(from);
    d.setBegin(d.data() + from);
    d.size -= from;
    return QString(std::move(d));
  }

private:
  void allocate(qsizetype capacity)
  {
    auto [block, data] = QTypedArrayData<char16_t>::allocate(capacity);
    Q_CHECK_PTR(block);
    m_block = block;
    m_next = data;
    m_end = data + capacity;
  }

  char16_t *room(qsizetype size)
  {
    if (m_end - m_next < size + 1) {
      release();
      allocate(size + 1);
    }
    return m_next;
  }

  QString take(char16_t *begin, qsizetype size)
  {
    begin[size] = 0; // a string's data ends with a zero
    m_next = begin + size + 1;
    m_block->ref();
    return QString(QString::DataPointer(m_block, begin, size));
  }

  void release()
  {
    if (m_block && !m_block->deref())
      QTypedArrayData<char16_t>::deallocate(m_block);
    m_block = nullptr;
    m_next = m_end = nullptr;
  }

  QTypedArrayData<char16_t> *m_block = nullptr;
  char16_t *m_next = nullptr;
  char16_t *m_end = nullptr;
};

// The names in one folder, for lookups by name: one buffer of their characters and a table of positions, which a
// large folder fills with far less memory than a string per name.
class FolderNames
{
public:
  void add(const QString &name, unsigned char type)
  {
    m_entries.push_back({qint32(m_chars.size()), qint32(name.size()), type});
    m_chars.append(name);
  }

  void finish()
  {
    size_t tableSize = 16;
    while (tableSize < m_entries.size() * 2)
      tableSize *= 2;
    m_slots.assign(tableSize, -1);
    for (size_t i = 0; i < m_entries.size(); ++i)
      m_slots[slotOf(nameOf(m_entries[i]))] = qint32(i);
  }

  // The type of the entry named `name` (`DT_*`), or -1 when there is none.
  int find(QStringView name) const
  {
    if (m_slots.empty())
      return -1;
    const qint32 entry = m_slots[slotOf(name)];
    return entry < 0 ? -1 : m_entries[size_t(entry)].type;
  }

private:
  struct Entry
  {
    qint32 offset;
    qint32 size;
    unsigned char type;
  };

  QStringView nameOf(const Entry &e) const { return QStringView(m_chars).mid(e.offset, e.size); }

  // The slot holding `name`, or the empty one where it would go.
  size_t slotOf(QStringView name) const
  {
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = size_t(qHash(name)) & mask;; slot = (slot + 1) & mask)
      if (m_slots[slot] < 0 || nameOf(m_entries[size_t(m_slots[slot])]) == name)
        return slot;
  }

  QString m_chars;
  std::vector<Entry> m_entries;
  std::vector<qint32> m_slots;
};

// Checks the originals of many assets by listing each letter folder once: symbolic links are followed (and must
// stay inside the bundle) only where they occur.
class OriginalsProbe
{
public:
  explicit OriginalsProbe(const QString &libraryPath) : m_library(libraryPath) {}

  // The folder of `directory` in originals/ with a slash after it, or an empty string when it is not safe to read.
  const QString &folder(const QString &directory) { return listing(directory).folder; }

  // The checked path of `file` (the folder of `directory` and a name): `file` itself, or an empty string where a link
  // leads out of the bundle.
  QString check(const QString &directory, const QString &file, qsizetype nameFrom, bool *exists)
  {
    *exists = false;
    const Listing &listing = this->listing(directory);
    if (listing.folder.isEmpty())
      return {};
    int type = listing.entries.find(QStringView(file).mid(nameFrom));
    if (type < 0)
      return file;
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
    QString folder; // with a slash at its end; empty when the folder is not safe to read
    FolderNames entries;
  };

  const Listing &listing(const QString &directory)
  {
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
    return *m_last;
  }

  Listing list(const QString &folder) const
  {
    Listing listing;
    if (!m_originalsSafe || !isPlainOrInside(folder))
      return listing;
    listing.folder = folder + QLatin1Char('/');
    // Listing a folder moves its access time unless it is opened without.
    RLFileDescriptor fd = openQuietly(folder, O_DIRECTORY);
    if (!fd)
      return listing;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd.get()), &::closedir);
    if (!dir)
      return listing;
    fd.release(); // closedir closes it
    while (const dirent *entry = ::readdir(dir.get()))
      listing.entries.add(QFile::decodeName(entry->d_name), entry->d_type);
    listing.entries.finish();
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

// Values that repeat across many assets (a letter folder, a type identifier, a time-zone name) are kept once: the
// records share one string for each instead of holding a copy per asset, which is memory a large read must first
// fault in.
class SharedTexts
{
public:
  // A column's text; an ASCII one found among the known texts costs no new string.
  QString share(const SqliteStatement &st, int column)
  {
    const QByteArrayView bytes = st.utf8(column);
    if (bytes.isEmpty() || !TextArena::isAscii(bytes))
      return share(st.text(column));
    const QLatin1String ascii(bytes.data(), bytes.size());
    for (const QString &known : m_known)
      if (known == ascii)
        return known;
    return share(QString(ascii));
  }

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

// The SELECT of asset rows in row order: every field of `fields` (NULL where the layout lacks its column), the asset
// entity and its descendants, and `where` (a condition on ?1) when given.
// The join from an asset row `a` to its additional attributes `x`: from the asset row, or, where a layout lacks that
// column, by their own back reference; empty when the library has no such table.
QString additionalAttributesJoin(const LibrarySchema &s)
{
  if (s.additionalAttributes.exists() && isSafeIdentifier(s.additionalAttributes.name)) {
    if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES")))
      return QStringLiteral(" LEFT JOIN %1 x ON x.Z_PK = a.ZADDITIONALATTRIBUTES").arg(s.additionalAttributes.name);
    if (s.additionalAttributes.has(QStringLiteral("ZASSET")))
      return QStringLiteral(" LEFT JOIN %1 x ON x.ZASSET = a.Z_PK").arg(s.additionalAttributes.name);
  }
  return {};
}

QString assetSelectText(const LibrarySchema &s, std::span<const FieldSource> fields, const QString &where)
{
  QString join = additionalAttributesJoin(s);
  const bool haveX = !join.isEmpty();
  bool haveD = false;
  if (haveX && s.assetDescription.exists() && isSafeIdentifier(s.assetDescription.name) &&
      s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")) &&
      s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION"))) {
    join += QStringLiteral(" LEFT JOIN %1 d ON d.Z_PK = x.ZASSETDESCRIPTION").arg(s.assetDescription.name);
    haveD = true;
  }
  QStringList select;
  for (const FieldSource &f : fields) {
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
  const bool listed = where == kListedAssetRows;
  const QString from = listed ? QStringLiteral("json_each(?1) j CROSS JOIN %1 a ON %2").arg(s.asset.name, where)
                              : s.asset.name + QStringLiteral(" a");
  QString sql = QStringLiteral("SELECT %1 FROM %2%3").arg(select.join(QStringLiteral(", ")), from, join);
  QStringList conditions;
  if (s.asset.has(QStringLiteral("Z_ENT")) && s.assetEntity)
    conditions.append(QStringLiteral("a.Z_ENT IN (%1)").arg(entityList(s, s.assetEntity)));
  if (!where.isEmpty() && !listed)
    conditions.append(where);
  if (!conditions.isEmpty())
    sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  // Listed rows come in the list's order, which is ascending.
  if (!listed)
    sql += QStringLiteral(" ORDER BY a.Z_PK");
  return sql;
}

} // namespace

RLResult<> PhotoLibrary::readAssets(const QString &where, const QVariant &argument, const AssetReadOptions &options,
                                    QList<AssetRecord> &out)
{
  const LibrarySchema &s = m_schema;
  if (!s.asset.exists() || !isSafeIdentifier(s.asset.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  const QString sql = assetSelect(where);
  // The rows and their memberships from one snapshot.
  const RLSqliteReadTransaction snapshot(*m_db);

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
  TextArena texts;
  PositionIndex byAttributes;
  // What a reading of part of the library asks the keyword join for.
  std::optional<QList<qint64>> attributesPks;
  if (!where.isEmpty())
    attributesPks.emplace();
  OriginalsProbe originals(m_path);
  TypeIdentifiers typeIdentifiers;
  SharedTexts timeZoneNames, directories, uniformTypes;
  byAttributes.reserve(out.capacity() - first);
  auto read = st->forEachRow([&] {
    // Made in its place in the list and filled there: no record is built twice or moved.
    AssetRecord &r = out.emplaceBack();
    r.directory = directories.share(*st, FDirectory);
    // A directory that is a path of its own (not one letter folder of originals/) names a file kept outside.
    r.isReferenced = r.directory.contains(QLatin1Char('/'));
    const QString folder = options.checkOriginals && !r.isReferenced && bundlepaths::isSafeComponent(r.directory)
                               ? originals.folder(r.directory)
                               : QString();
    // One block for the record's texts, the size of their bytes (texts that are not ASCII get their own).
    qsizetype chars = folder.size();
    for (const int column : {FUuid, FFilename, FOriginalFilename, FTitle, FCaption, FBurst})
      chars += st->utf8(column).size() + 1;
    texts.startRecord(chars);
    r.pk = st->int64(FPk);
    r.entity = int(st->int64(FEnt));
    r.uuid = texts.text(*st, FUuid);
    r.kind = int(st->int64(FKind));
    r.kindSubtype = int(st->int64(FKindSubtype));
    r.dateCreated = optionalDate(*st, FDateCreated);
    r.addedDate = optionalDate(*st, FAddedDate);
    r.modificationDate = optionalDate(*st, FModificationDate);
    if (auto offset = optionalInt(*st, FTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.timeZoneOffset = offset;
    r.timeZoneName = timeZoneNames.share(*st, FTimeZoneName);
    // The original's path and its name are one string, the name its end.
    QString file;
    if (const QByteArrayView name = st->utf8(FFilename);
        !folder.isEmpty() && !name.isEmpty() && TextArena::isAscii(name)) {
      file = texts.ascii(folder, name);
      r.filename = TextArena::tail(file, folder.size());
    } else {
      r.filename = texts.text(*st, FFilename);
      if (!folder.isEmpty())
        file = folder + r.filename;
    }
    if (!file.isEmpty() && bundlepaths::isSafeComponent(r.filename))
      r.originalPath = originals.check(r.directory, file, folder.size(), &r.originalExists);
    r.originalFilename = texts.text(*st, FOriginalFilename);
    r.originalFileSize = optionalInt(*st, FOriginalFileSize);
    r.typeIdentifier = uniformTypes.share(*st, FUti);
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
    r.title = texts.text(*st, FTitle);
    r.caption = texts.text(*st, FCaption);
    const auto lat = optionalReal(*st, FLatitude);
    const auto lon = optionalReal(*st, FLongitude);
    // The library writes -180 for "no location"; anything outside the globe is no location either.
    if (lat && lon && *lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0 &&
        !(*lat == -180.0 && *lon == -180.0)) {
      r.latitude = lat;
      r.longitude = lon;
    }
    r.burstUuid = texts.text(*st, FBurst);
    r.burstPickType = int(st->int64(FBurstPick));
    r.adjustmentsState = int(st->int64(FAdjustmentsState));
    r.hasAdjustments = r.adjustmentsState != 0 || st->int64(FHasAdjustments) != 0;
    r.savedAssetType = int(st->int64(FSavedAssetType));
    r.depthType = int(st->int64(FDepthType));
    r.hdrType = int(st->int64(FHdrType));
    r.playbackStyle = int(st->int64(FPlaybackStyle));
    r.playbackVariation = int(st->int64(FPlaybackVariation));
    r.packedBadgeAttributes = st->int64(FPackedBadge);
    // Encoded records are blobs; a cell of another type is no record.
    if (st->columnType(FLocationData) == 4 /* SQLITE_BLOB */)
      r.locationData = st->blob(FLocationData);
    r.originalResourceChoice = int(st->int64(FOriginalChoice));
    r.originalWidth = st->int64(FOriginalWidth);
    r.originalHeight = st->int64(FOriginalHeight);
    if (auto offset = optionalInt(*st, FInferredTimeZoneOffset); offset && *offset > -86400 && *offset < 86400)
      r.inferredTimeZoneOffset = offset;
    if (!st->isNull(FAttributesPk)) {
      const qint64 attributesPk = st->int64(FAttributesPk);
      r.attributesPk = attributesPk;
      byAttributes.add(attributesPk, out.size() - 1 - first);
      if (attributesPks)
        attributesPks->append(attributesPk);
    }
  });
  if (!read)
    return read;
  const qsizetype count = out.size() - first;
  if (!options.relationships || count == 0)
    return {};
  byAttributes.finish();

  if (auto keywords = readKeywordMemberships(
          *m_db, s, byAttributes, attributesPks, count,
          [&](qsizetype record, QStringList &&titles) { out[first + record].keywords = std::move(titles); });
      !keywords)
    return keywords;
  return readAlbumMemberships(*m_db, s, where.isEmpty(), out, first);
}

RLResult<QHash<qint64, QStringList>> PhotoLibrary::keywordsOfAssets(const std::vector<AssetAttributesRow> &assets,
                                                                    QHash<qint64, QString> *knownTitles)
{
  QHash<qint64, QStringList> keywords;
  if (assets.empty())
    return keywords;
  PositionIndex byAttributes;
  byAttributes.reserve(qsizetype(assets.size()));
  std::optional<QList<qint64>> attributesPks(std::in_place);
  attributesPks->reserve(qsizetype(assets.size()));
  for (size_t i = 0; i < assets.size(); ++i) {
    attributesPks->append(assets[i].attributesPk);
    byAttributes.add(assets[i].attributesPk, qsizetype(i));
  }
  byAttributes.finish();
  // The join rows and the titles they name from one snapshot.
  const RLSqliteReadTransaction snapshot(*m_db);
  auto memberships = readKeywordMemberships(
      *m_db, m_schema, byAttributes, attributesPks, qsizetype(assets.size()),
      [&](qsizetype record, QStringList &&titles) {
        if (!titles.isEmpty())
          keywords.insert(assets[size_t(record)].assetPk, std::move(titles));
      },
      knownTitles);
  if (!memberships)
    return RLFailure(memberships.error());
  return keywords;
}

const QString &PhotoLibrary::assetSelect(const QString &where)
{
  // A fetch reads its assets in many batches of the same condition: the statement's text is made once.
  for (const auto &[condition, sql] : m_assetSelects)
    if (condition == where)
      return sql;
  m_assetSelects.emplace_back(where, assetSelectText(m_schema, kAssetFields, where));
  return m_assetSelects.last().second;
}

RLResult<AssetDetails> PhotoLibrary::assetDetails(const AssetRecord &asset)
{
  if (!m_schema.asset.exists() || !isSafeIdentifier(m_schema.asset.name))
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The library has no asset table")));
  auto prepared = m_db->prepare(assetSelectText(m_schema, kDetailFields, QStringLiteral("a.Z_PK = ?1")));
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  st->bind(1, asset.pk);
  auto row = st->step();
  if (!row)
    return RLFailure(row.error());
  if (!*row)
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorNotFound, QStringLiteral("No asset with uuid %1").arg(asset.uuid)));
  AssetDetails details;
  details.avalancheKind = int(st->int64(DAvalancheKind));
  details.spatialType = int(st->int64(DSpatialType));
  details.videoCPDurationValue = st->int64(DVideoCPDuration);
  details.mediaGroupUuid = st->text(DMediaGroup);
  // An encoded record is a blob; a cell of another type is no record.
  if (st->columnType(DReverseLocation) == 4 /* SQLITE_BLOB */)
    details.reverseLocationData = st->blob(DReverseLocation);
  details.reverseLocationDataIsValid = st->int64(DReverseLocationValid) != 0;
  st->reset();
  return details;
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
