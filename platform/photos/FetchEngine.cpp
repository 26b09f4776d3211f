// Fetches: the statements behind every fetch of the framework, running them, and making objects of their rows.
#include "platform/photos/PhotosCore_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace velmora::photos_detail {

namespace {

// Objects are made this many at a time: few statements, and the records of a batch stay small enough to come from
// the heap rather than fresh pages.
constexpr qsizetype kBatchSize = 100;
// Assets are made this many at a time, and load their keywords together: one reading of the asset rows gives the
// references through which the keywords of all are read in one more.
constexpr qsizetype kAssetBatchSize = 1000;

// Accepts only names made of ASCII letters, digits and underscores that do not start with a digit.
// Table and column names read from the library's layout are spliced straight into statement text,
// so every such name passes through here before it is used, and a name that fails makes the caller
// fall back to an error or to a condition that selects nothing.
bool isSafeIdentifier(const QString &name)
{
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return pattern.match(name).hasMatch();
}

// A column of a table in the statement, or a constant when this layout lacks it.
QString column(const photolibrary::TableInfo &table, const QString &alias, const char *name, const char *absent = "0")
{
  // Example: for a table that has ZKIND, column(t, "a", "ZKIND") gives "a.ZKIND"; for one without
  // it, the result is the constant "0" (or the given absent text). The statement then still has
  // the same columns and still prepares on older or newer layouts.
  const QString c = QLatin1String(name);
  return table.has(c) ? alias + QLatin1Char('.') + c : QLatin1String(absent);
}

QString jsonList(const QStringList &values)
{
  // Compact JSON text of the strings, bound as one parameter and unpacked by SQLite's json_each.
  // Any number of identifiers therefore needs just one placeholder, and an empty list gives "[]",
  // which matches no row.
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// Maps a key of a fetch predicate or sort descriptor to an SQL expression on the asset alias "a"
// or the additional-attributes alias "x", with the kind of value it holds. An unknown key gives
// nullopt, which the callers turn into a failure.
std::optional<PredicateKey> assetKey(const LibrarySchema &s, const QString &key)
{
  using VK = PredicateKey::ValueKind;
  // A column missing from this layout becomes the literal NULL rather than an error, so a
  // predicate on it still compiles and every row has the same NULL value for it.
  auto a = [&](const char *name, VK kind) -> std::optional<PredicateKey> {
    if (!s.asset.has(QLatin1String(name)))
      return PredicateKey{QStringLiteral("NULL"), kind};
    return PredicateKey{QStringLiteral("a.") + QLatin1String(name), kind};
  };
  // Keys on the "x." alias are what later makes buildAssetQuery add the LEFT JOIN to the
  // attributes table.
  auto x = [&](const char *name, VK kind) -> std::optional<PredicateKey> {
    if (!s.additionalAttributes.has(QLatin1String(name)))
      return PredicateKey{QStringLiteral("NULL"), kind};
    return PredicateKey{QStringLiteral("x.") + QLatin1String(name), kind};
  };
  if (key == QLatin1String("mediaType"))
    return PredicateKey{QStringLiteral("(CASE coalesce(a.ZKIND, 0) WHEN 1 THEN 2 ELSE 1 END)"), VK::Number};
  if (key == QLatin1String("favorite") || key == QLatin1String("isFavorite"))
    return a("ZFAVORITE", VK::Boolean);
  if (key == QLatin1String("hidden") || key == QLatin1String("isHidden"))
    return a("ZHIDDEN", VK::Boolean);
  if (key == QLatin1String("creationDate"))
    return a("ZDATECREATED", VK::Date);
  if (key == QLatin1String("modificationDate"))
    return a("ZMODIFICATIONDATE", VK::Date);
  if (key == QLatin1String("addedDate"))
    return a("ZADDEDDATE", VK::Date);
  if (key == QLatin1String("pixelWidth"))
    return a("ZWIDTH", VK::Number);
  if (key == QLatin1String("pixelHeight"))
    return a("ZHEIGHT", VK::Number);
  if (key == QLatin1String("duration"))
    return a("ZDURATION", VK::Number);
  if (key == QLatin1String("burstIdentifier"))
    return a("ZAVALANCHEUUID", VK::Text);
  // Not guarded by has(): every asset statement built here already selects a.ZUUID, so the column
  // is assumed present.
  if (key == QLatin1String("localIdentifier"))
    return PredicateKey{QStringLiteral("a.ZUUID"), VK::Identifier};
  if (key == QLatin1String("filename"))
    return a("ZFILENAME", VK::Text);
  if (key == QLatin1String("uniformTypeIdentifier"))
    return a("ZUNIFORMTYPEIDENTIFIER", VK::Text);
  if (key == QLatin1String("title"))
    return x("ZTITLE", VK::Text);
  if (key == QLatin1String("originalFilename"))
    return x("ZORIGINALFILENAME", VK::Text);
  return std::nullopt;
}

// The collection counterpart of assetKey, on the album alias "g". "title" and "localizedTitle"
// share one column.
std::optional<PredicateKey> collectionKey(const LibrarySchema &s, const QString &key)
{
  using VK = PredicateKey::ValueKind;
  if (key == QLatin1String("localizedTitle") || key == QLatin1String("title"))
    return PredicateKey{column(s.album, QStringLiteral("g"), "ZTITLE", "NULL"), VK::Text};
  if (key == QLatin1String("localIdentifier"))
    return PredicateKey{QStringLiteral("g.ZUUID"), VK::Identifier};
  if (key == QLatin1String("creationDate"))
    return PredicateKey{column(s.album, QStringLiteral("g"), "ZCREATIONDATE", "NULL"), VK::Date};
  return std::nullopt;
}

// ORDER BY terms of sort descriptors, or a failure naming the key it does not know.
RLResult<QStringList> orderTerms(const QList<PHSortDescriptor> &descriptors,
                                 const std::function<std::optional<PredicateKey>(const QString &)> &keys)
{
  // Each descriptor gives one term, in order. The callers append their own tie-breakers after
  // these terms.
  QStringList terms;
  for (const PHSortDescriptor &d : descriptors) {
    // Only this fixed set of keys may sort, and each must also be known to the given key mapping.
    // For example, sorting assets by "localizedTitle" passes this test, but assetKey has no such
    // key, so the fetch fails. Sorting by "title" fails at once, even though predicates accept it.
    if (d.key == QLatin1String("localIdentifier") || d.key == QLatin1String("mediaType") ||
        d.key == QLatin1String("creationDate") || d.key == QLatin1String("modificationDate") ||
        d.key == QLatin1String("addedDate") || d.key == QLatin1String("pixelWidth") ||
        d.key == QLatin1String("pixelHeight") || d.key == QLatin1String("duration") ||
        d.key == QLatin1String("favorite") || d.key == QLatin1String("localizedTitle")) {
      if (const auto key = keys(d.key)) {
        // A key whose column is absent sorts as "NULL ASC", a constant, so the ordering is left to
        // the terms that follow it.
        terms.append(key->expression + (d.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        continue;
      }
    }
    return RLFailure(
        photosError(PHPhotosErrorInternalError, QStringLiteral("A fetch cannot be sorted by \"%1\"").arg(d.key)));
  }
  return terms;
}

// The visibility rule of assets: what the library shows unless the options widen it.
QStringList visibilityConditions(const LibrarySchema &s, const PHFetchOptions &options, bool byIdentifier)
{
  // includeAllRows switches every visibility rule off, trashed rows included.
  if (options.includeAllRows)
    return {};
  // Returns an empty condition when the column is missing. removeAll at the end drops those, so a
  // layout without the column is simply not filtered on it.
  auto isZero = [&](const char *name) {
    return s.asset.has(QLatin1String(name)) ? QStringLiteral("coalesce(a.%1, 0) = 0").arg(QLatin1String(name))
                                            : QString();
  };
  QStringList conditions;
  if (!options.includeTrashedAssets)
    conditions.append(isZero("ZTRASHEDSTATE"));
  // A fetch by identifier only leaves out trashed assets: hidden and non-visible assets that are
  // asked for by identifier are still returned.
  if (!byIdentifier) {
    if (!options.includeHiddenAssets)
      conditions.append(isZero("ZHIDDEN"));
    const QString visible = isZero("ZVISIBILITYSTATE");
    if (!visible.isEmpty()) {
      // With includeAllBurstAssets, non-visible rows are let through when they belong to a burst.
      if (options.includeAllBurstAssets && s.asset.has(QStringLiteral("ZAVALANCHEUUID")))
        conditions.append(QStringLiteral("(%1 OR a.ZAVALANCHEUUID IS NOT NULL)").arg(visible));
      else
        conditions.append(visible);
    }
  }
  conditions.removeAll(QString());
  return conditions;
}

// What a built-in smart album selects.
QString smartAlbumCondition(const LibrarySchema &s, int kind)
{
  // Columns missing from the layout become the constant 0. A test such as "0 = 1" then selects
  // nothing, while "0 = 0" matches every row.
  auto col = [&](const char *name) { return column(s.asset, QStringLiteral("a"), name); };
  // Maps a built-in smart album's kind to a condition on the asset row. Any kind not listed gives
  // "0", so that album is always empty.
  switch (kind) {
  case 1600:
    // Matches every asset; the visibility rules still apply.
    return QStringLiteral("1");
  case 1605:
    return QStringLiteral("%1 = 0 AND %2 = 1").arg(col("ZKIND"), col("ZKINDSUBTYPE"));
  case 1606:
    return QStringLiteral("%1 = 1").arg(col("ZKIND"));
  case 1609:
    return QStringLiteral("%1 = 1").arg(col("ZFAVORITE"));
  case 1610:
    return QStringLiteral("%1 = 1 AND %2 = 102").arg(col("ZKIND"), col("ZKINDSUBTYPE"));
  case 1614:
    // Without the column this case returns the literal "0", which selects nothing.
    return s.asset.has(QStringLiteral("ZAVALANCHEUUID")) ? QStringLiteral("a.ZAVALANCHEUUID IS NOT NULL")
                                                         : QStringLiteral("0");
  case 1615:
    return QStringLiteral("%1 = 1 AND %2 = 101").arg(col("ZKIND"), col("ZKINDSUBTYPE"));
  case 1618:
    return QStringLiteral("%1 = 0 AND %2 = 10").arg(col("ZKIND"), col("ZKINDSUBTYPE"));
  case 1620:
    return QStringLiteral("%1 = 1").arg(col("ZDEPTHTYPE"));
  case 1621:
    return QStringLiteral("%1 = 2 AND %2 = 3").arg(col("ZKINDSUBTYPE"), col("ZPLAYBACKSTYLE"));
  case 1622:
    return QStringLiteral("%1 = 2").arg(col("ZPLAYBACKSTYLE"));
  case 1623:
    return QStringLiteral("%1 = 3").arg(col("ZPLAYBACKVARIATION"));
  case 1630:
    // Either bit 2 or bit 4 of the badge attributes, or a type identifier from the fixed list.
    // Without the type identifier column, the IN test is made against NULL and never holds.
    return QStringLiteral("((coalesce(%1, 0) & 6) != 0 OR %2 IN ('com.adobe.raw-image', 'public.camera-raw-image', "
                          "'com.canon.cr2-raw-image', 'com.canon.cr3-raw-image', 'com.nikon.raw-image', "
                          "'com.sony.arw-raw-image', 'com.fuji.raw-image', 'com.olympus.raw-image', "
                          "'com.panasonic.rw2-raw-image'))")
        .arg(col("ZPACKEDBADGEATTRIBUTES"), column(s.asset, QStringLiteral("a"), "ZUNIFORMTYPEIDENTIFIER", "NULL"));
  case 1639:
    return QStringLiteral("coalesce(%1, 0) != 0").arg(col("ZSPATIALTYPE"));
  default:
    return QStringLiteral("0");
  }
}

// A statement of assets with its conditions, order and values.
RLResult<QuerySpec> buildAssetQuery(const LibraryCore &core, const PHFetchOptions &options, QStringList conditions,
                                    QVariantList bindings, const QString &join, const QStringList &defaultOrder,
                                    bool byIdentifier)
{
  // Builds the asset statement in three layers: the caller's conditions, then the entity and
  // visibility rules, then the compiled predicate. The predicate appends its own values to the
  // bindings after the caller's, so a caller's "?1" must refer to the first binding.
  const LibrarySchema &s = core.schema();
  QuerySpec spec;
  spec.kind = FetchKind::Asset;
  spec.limit = options.fetchLimit;
  if (!isSafeIdentifier(s.asset.name))
    return RLFailure(photosError(PHPhotosErrorInternalError, QStringLiteral("The library has no asset table")));
  // Prepended so that the entity test comes first. It limits rows to the asset entity and the
  // entities listed for it by the core.
  if (s.asset.has(QStringLiteral("Z_ENT")))
    conditions.prepend(QStringLiteral("a.Z_ENT IN (%1)").arg(core.entityList(s.assetEntity)));
  conditions.append(visibilityConditions(s, options, byIdentifier));
  const auto keys = [&](const QString &key) { return assetKey(s, key); };
  if (options.predicate) {
    auto compiled = compilePredicate(*options.predicate->root(), keys, bindings);
    if (!compiled)
      return RLFailure(compiled.error());
    // Parenthesised so that an OR inside the predicate cannot combine with the surrounding ANDs.
    conditions.append(QLatin1Char('(') + *compiled + QLatin1Char(')'));
  }
  auto order = orderTerms(options.sortDescriptors, keys);
  if (!order)
    return RLFailure(order.error());
  QStringList terms = *order;
  // The order is the sort descriptors, then the caller's default order (for example the album's
  // position column), then a.Z_PK. The final term makes the order total, so equal keys always come
  // back in the same order.
  terms.append(defaultOrder);
  terms.append(QStringLiteral("a.Z_PK"));
  // The attributes are joined only for the keys that live there.
  QString joins = join;
  // Both the conditions and the order terms are searched for "x.", because either may refer to the
  // attributes alias.
  const QString all = conditions.join(QLatin1Char(' ')) + terms.join(QLatin1Char(' '));
  if (all.contains(QLatin1String("x.")) && isSafeIdentifier(s.additionalAttributes.name)) {
    // Two layouts are handled: the asset row points at its attributes row, or the attributes row
    // points back at the asset.
    if (s.asset.has(QStringLiteral("ZADDITIONALATTRIBUTES")))
      joins += QStringLiteral(" LEFT JOIN %1 x ON x.Z_PK = a.ZADDITIONALATTRIBUTES").arg(s.additionalAttributes.name);
    else
      joins += QStringLiteral(" LEFT JOIN %1 x ON x.ZASSET = a.Z_PK").arg(s.additionalAttributes.name);
  }
  // Five columns, in the order runQuery reads them: row id, version (Z_OPT or 0), uuid, kind (or
  // 0), and a constant 0 in the place that collection statements use for the entity.
  spec.sql = QStringLiteral("SELECT a.Z_PK, %1, a.ZUUID, %2, 0 FROM %3 a%4")
                 .arg(column(s.asset, QStringLiteral("a"), "Z_OPT"), column(s.asset, QStringLiteral("a"), "ZKIND"),
                      s.asset.name, joins);
  // Empty entries are dropped so that joining does not produce "AND  AND".
  conditions.removeAll(QString());
  if (!conditions.isEmpty())
    spec.sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  // No LIMIT is put into the SQL. runQuery applies fetchLimit after reading the rows.
  spec.sql += QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
  spec.bindings = bindings;
  return spec;
}

} // namespace

// An empty extraCondition adds nothing, so the statement returns every visible asset.
RLResult<QuerySpec> assetQuery(const LibraryCore &core, const PHFetchOptions &options, const QString &extraCondition,
                               const QVariantList &extraBindings)
{
  QStringList conditions;
  if (!extraCondition.isEmpty())
    conditions.append(extraCondition);
  return buildAssetQuery(core, options, conditions, extraBindings, QString(), {}, false);
}

RLResult<QuerySpec> assetsInAlbumQuery(const LibraryCore &core, const AlbumRecord &album, const PHFetchOptions &options)
{
  const LibrarySchema &s = core.schema();
  const photolibrary::JoinTableInfo &j = s.albumAssets;
  // Rows come through the album-to-asset join table: its left column holds the album and its right
  // column the asset. If the join table cannot be used, the condition is "0", which gives a valid,
  // empty result rather than an error.
  if (album.isUserAlbum) {
    if (!j.exists() || !isSafeIdentifier(j.name) || !isSafeIdentifier(j.leftColumn) ||
        !isSafeIdentifier(j.rightColumn)) {
      return buildAssetQuery(core, options, {QStringLiteral("0")}, {}, QString(), {}, false);
    }
    const QString join = QStringLiteral(" JOIN %1 j ON j.%2 = a.Z_PK").arg(j.name, j.rightColumn);
    QStringList order;
    if (!j.orderingColumn.isEmpty() && isSafeIdentifier(j.orderingColumn))
      order.append(QStringLiteral("j.%1").arg(j.orderingColumn));
    // The join table's rowid follows the ordering column, so that rows with equal or missing
    // positions keep the order in which they were stored.
    order.append(QStringLiteral("j.rowid"));
    return buildAssetQuery(core, options, {QStringLiteral("j.%1 = ?1").arg(j.leftColumn)}, {album.pk}, join, order,
                           false);
  }
  // A smart album has no member rows of its own. Its condition is computed from the asset columns,
  // and its assets are ordered by creation date.
  if (album.isSmart)
    return buildAssetQuery(core, options, {smartAlbumCondition(s, album.kind)}, {}, QString(),
                           {column(s.asset, QStringLiteral("a"), "ZDATECREATED")}, false);
  return buildAssetQuery(core, options, {QStringLiteral("0")}, {}, QString(), {}, false);
}

// Builds the collection statement. Unlike assets, many of the filters (class, type, subtype,
// shown, children) are applied to each row in runQuery, so the flags copied here ride along in the
// spec.
RLResult<QuerySpec> collectionQuery(const LibraryCore &core, const PHFetchOptions &options,
                                    const QString &extraCondition, const QVariantList &extraBindings,
                                    const QString &order)
{
  const LibrarySchema &s = core.schema();
  QuerySpec spec;
  spec.kind = FetchKind::Collection;
  spec.limit = options.fetchLimit;
  spec.includeAllRows = options.includeAllRows;
  // includeAllRows implies user smart albums too, matching runQuery, which skips all of its
  // filters in that case.
  spec.includeUserSmartAlbums = options.includeUserSmartAlbums || options.includeAllRows;
  if (!isSafeIdentifier(s.album.name))
    return RLFailure(photosError(PHPhotosErrorInternalError, QStringLiteral("The library has no album table")));
  QStringList conditions;
  if (!extraCondition.isEmpty())
    conditions.append(extraCondition);
  if (!options.includeAllRows && s.album.has(QStringLiteral("ZTRASHEDSTATE")))
    conditions.append(QStringLiteral("coalesce(g.ZTRASHEDSTATE, 0) = 0"));
  QVariantList bindings = extraBindings;
  const auto keys = [&](const QString &key) { return collectionKey(s, key); };
  if (options.predicate) {
    auto compiled = compilePredicate(*options.predicate->root(), keys, bindings);
    if (!compiled)
      return RLFailure(compiled.error());
    conditions.append(QLatin1Char('(') + *compiled + QLatin1Char(')'));
  }
  auto terms = orderTerms(options.sortDescriptors, keys);
  if (!terms)
    return RLFailure(terms.error());
  if (!order.isEmpty())
    terms->append(order);
  terms->append(QStringLiteral("g.Z_PK"));
  // Selects the same five columns as the asset statement, with kind and entity in columns 3 and 4.
  // runQuery needs both of them to classify each row.
  spec.sql = QStringLiteral("SELECT g.Z_PK, %1, g.ZUUID, %2, %3 FROM %4 g")
                 .arg(column(s.album, QStringLiteral("g"), "Z_OPT"), column(s.album, QStringLiteral("g"), "ZKIND"),
                      column(s.album, QStringLiteral("g"), "Z_ENT"), s.album.name);
  if (!conditions.isEmpty())
    spec.sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
  spec.sql += QStringLiteral(" ORDER BY ") + terms->join(QStringLiteral(", "));
  spec.bindings = bindings;
  return spec;
}

// Runs a spec on the core's reader connection. It binds the values, reads the five columns of each
// row, filters collection rows, reorders rows when identifiers were given, and finally applies the
// limit.
RLResult<QueryOutcome> runQuery(LibraryCore &core, const QuerySpec &spec, qsizetype sizeHint)
{
  auto reader = core.reader();
  if (!reader)
    return RLFailure(reader.error());
  // The rows and the history token of one moment: both are read in one read transaction.
  photolibrary::SqliteDatabase &db = (*reader)->database();
  // If BEGIN fails, the fetch still runs, but without a shared snapshot. The history token is then
  // not reported, because it might not match the rows.
  const bool snapshot = bool(db.execute(QStringLiteral("BEGIN")));
  struct EndRead
  {
    photolibrary::SqliteDatabase &db;
    bool active;
    // The destructor ends the read transaction on every path out of this function, including the
    // early failure returns below.
    ~EndRead()
    {
      if (active)
        (void)db.execute(QStringLiteral("COMMIT"));
    }
  } endRead{db, snapshot};
  QueryOutcome outcome;
  if (auto token = (*reader)->currentHistoryToken(); token && snapshot)
    outcome.historyToken = *token;
  // The statement's text depends on the predicate, so it is prepared for this fetch alone rather than cached; it
  // runs under the connection's time bound like every other. Its rows are read without a string per row.
  auto prepared = db.prepareUncached(spec.sql);
  if (!prepared)
    return RLFailure(photosError(PHPhotosErrorInternalError,
                                 QStringLiteral("The library at %1 cannot be read").arg(core.path()),
                                 prepared.error()));
  photolibrary::SqliteStatement &st = **prepared;
  // Placeholders are numbered from 1. A null or invalid value is bound as NULL, and a bool is
  // bound as the integer 0 or 1. Any other type that is not a number is bound as its string form.
  for (qsizetype i = 0; i < spec.bindings.size(); ++i) {
    const QVariant &value = spec.bindings[i];
    const int index = int(i + 1);
    if (!value.isValid() || value.isNull()) {
      st.bindNull(index);
    } else if (value.typeId() == QMetaType::Double) {
      st.bind(index, value.toDouble());
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
               value.typeId() == QMetaType::Bool) {
      st.bind(index, value.toLongLong());
    } else {
      st.bind(index, value.toString());
    }
  }
  std::vector<FetchEntry> entries;
  // Reserves room for at least 64 entries, so a small or zero hint does not cause repeated growth.
  entries.reserve(size_t(std::max<qsizetype>(sizeHint, 64)));
  const LibrarySchema &s = core.schema();
  for (;;) {
    // A failed step fails the whole fetch. A step that returns no row is the normal end of the
    // results.
    auto row = st.step();
    if (!row)
      return RLFailure(photosError(PHPhotosErrorInternalError,
                                   QStringLiteral("The library at %1 cannot be read").arg(core.path()), row.error()));
    if (!*row)
      break;
    FetchEntry e;
    e.rowId = st.int64(0);
    e.version = st.int64(1);
    e.setUuid(st.utf8(2));
    if (spec.kind == FetchKind::Asset) {
      e.objectClass = ObjectClass::Asset;
      // Column 3 holds the raw ZKIND (0 when the layout has none). It is kept so that media-type
      // counts and placeholder objects need no second read.
      e.mediaKind = qint8(st.int64(3));
    } else if (spec.kind == FetchKind::Keyword) {
      e.objectClass = ObjectClass::Keyword;
    } else {
      const int kind = int(st.int64(3));
      const int entity = int(st.int64(4));
      // A row is a folder if its entity descends from the folder entity, or if its kind is a
      // folder or root folder kind. The kind check is enough when the layout has no folder entity.
      const bool isFolder = (s.folderEntity && s.descendsFrom(entity, s.folderEntity)) ||
                            kind == photolibrary::AlbumKindFolder || kind == photolibrary::AlbumKindRootFolder;
      const CollectionTypeInfo info = collectionTypeInfo(kind, isFolder);
      e.objectClass = info.objectClass;
      e.mediaKind = 0;
      // The class filter applies even with includeAllRows.
      if (spec.collectionClass && info.objectClass != *spec.collectionClass)
        continue;
      if (!spec.includeAllRows) {
        const bool userSmart = kind == photolibrary::AlbumKindSmart;
        if (spec.onlyShownCollections && !info.shown)
          continue;
        if (userSmart && !spec.includeUserSmartAlbums)
          continue;
        // For listings of children, only regular albums, folders and user smart albums are kept.
        if (spec.childrenOnly && !userSmart && kind != photolibrary::AlbumKindRegular &&
            kind != photolibrary::AlbumKindFolder)
          continue;
        if (spec.collectionType != 0) {
          const bool typeMatches =
              info.type == spec.collectionType || (userSmart && spec.collectionType == PHAssetCollectionTypeAlbum);
          if (!typeMatches)
            continue;
          if (spec.collectionSubtype != PHAssetCollectionSubtypeAny && info.subtype != spec.collectionSubtype)
            continue;
        }
      }
    }
    entries.push_back(e);
  }
  // Example: identifiers [B, A, B, C], with rows found for A and B only, give the order B, A. The
  // repeated B is taken once, and C, which has no row, is skipped.
  if (spec.identifierOrder) {
    // In the order asked for; an object asked for twice is handed out once.
    QHash<QString, qsizetype> byUuid;
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
      byUuid.insert(entries[size_t(i)].uuid(), i);
    std::vector<FetchEntry> ordered;
    QSet<qsizetype> taken;
    for (const QString &uuid : *spec.identifierOrder) {
      const auto it = byUuid.constFind(uuid);
      if (it == byUuid.constEnd() || taken.contains(it.value()))
        continue;
      taken.insert(it.value());
      ordered.push_back(entries[size_t(it.value())]);
    }
    entries = std::move(ordered);
  }
  // Applied last, after filtering and reordering, so the limit counts the objects actually
  // returned. For example, a limit of 2 on five matching rows of which three are filtered out
  // gives exactly the remaining two.
  if (spec.limit > 0 && qint64(entries.size()) > spec.limit)
    entries.resize(size_t(spec.limit));
  outcome.entries = std::move(entries);
  return outcome;
}

// Every failure, whether a missing library, unavailability, denied access or a failed read, still
// produces a result object, which is empty and carries the error. Callers therefore always get a
// usable fetch result.
std::shared_ptr<FetchResultData> fetch(const std::shared_ptr<LibraryCore> &core, QuerySpec spec)
{
  if (!core)
    return FetchResultData::failed(
        core, std::move(spec),
        photosError(PHPhotosErrorLibraryVolumeOffline, QStringLiteral("The fetch names no photo library")));
  if (auto usable = checkUsable(*core); !usable)
    return FetchResultData::failed(core, std::move(spec), usable.error());
  auto outcome = runQuery(*core, spec);
  if (!outcome)
    return FetchResultData::failed(core, std::move(spec), outcome.error());
  return std::make_shared<FetchResultData>(core, std::move(spec), std::move(outcome->entries), outcome->historyToken);
}

std::shared_ptr<LibraryCore> coreForOptions(const PHFetchOptions &options)
{
  // The library named in the options wins. Otherwise the shared library is used, and with neither
  // the result is null, which fetch turns into an error.
  if (options.photoLibrary)
    return options.photoLibrary->core();
  if (auto shared = PHPhotoLibrary::sharedPhotoLibrary())
    return shared->core();
  return nullptr;
}

RLResult<> checkUsable(const LibraryCore &core)
{
  // The library's own unavailability is reported before anything about authorization.
  if (core.unavailability())
    return RLFailure(*core.unavailability());
  switch (PHPhotoLibrary::authorizationStatus()) {
  case PHAuthorizationStatus::Denied:
    return RLFailure(photosError(PHPhotosErrorAccessUserDenied, QStringLiteral("Access to photo libraries is denied")));
  case PHAuthorizationStatus::Restricted:
    return RLFailure(
        photosError(PHPhotosErrorAccessRestricted, QStringLiteral("Access to photo libraries is restricted")));
  // An undetermined authorization is refused like a denied one, with the same error code but a
  // different message.
  case PHAuthorizationStatus::NotDetermined:
    return RLFailure(photosError(PHPhotosErrorAccessUserDenied,
                                 QStringLiteral("Access to photo libraries has not been granted yet")));
  default:
    return {};
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Making objects

RLResult<std::optional<AlbumRecord>> albumRecord(LibraryCore &core, qint64 rowId)
{
  auto reader = core.reader();
  if (!reader)
    return RLFailure(reader.error());
  // The reader returns all albums; this picks the one with the given row id. No match is a success
  // holding an empty optional, not an error.
  auto albums = (*reader)->albums();
  if (!albums)
    return RLFailure(albums.error());
  for (const AlbumRecord &r : *albums)
    if (r.pk == rowId)
      return std::optional<AlbumRecord>(r);
  return std::optional<AlbumRecord>();
}

// Turns fetch entries into objects. The class of the first entry decides how the whole batch is
// read, so callers pass batches of one kind. Asset and collection entries whose rows are gone keep
// what the fetch knew: row id, uuid and kind.
RLResult<QList<std::shared_ptr<const PHObject>>> materialise(const std::shared_ptr<LibraryCore> &core,
                                                             const std::vector<FetchEntry> &entries,
                                                             KeywordTitles *keywordTitles,
                                                             std::shared_ptr<KeywordTitleCache> keywordTitleCache)
{
  QList<std::shared_ptr<const PHObject>> out;
  if (entries.empty())
    return out;
  auto reader = core->reader();
  if (!reader)
    return RLFailure(reader.error());
  const ObjectClass first = entries.front().objectClass;
  if (first == ObjectClass::Asset) {
    QList<qint64> rows;
    rows.reserve(qsizetype(entries.size()));
    for (const FetchEntry &e : entries)
      rows.append(e.rowId);
    // All the batch's rows are read in one call. byRow then maps each row id back to its record,
    // because the records need not come back in the entries' order.
    auto records = (*reader)->assetsWithRowIds(rows, {false, false});
    if (!records)
      return RLFailure(records.error());
    std::vector<photolibrary::AssetAttributesRow> attributes;
    attributes.reserve(size_t(records->size()));
    QHash<qint64, qsizetype> byRow;
    for (qsizetype i = 0; i < records->size(); ++i) {
      const AssetRecord &record = (*records)[i];
      byRow.insert(record.pk, i);
      // An asset without an attributes row has no keywords.
      if (record.attributesPk)
        attributes.push_back({record.pk, *record.attributesPk});
    }
    // One shared batch object carries every asset's attributes reference. The keywords of all the
    // assets in the batch can then be read together, through the cache passed in by the caller.
    const auto batch = std::make_shared<AssetPropertyBatch>(std::move(attributes), std::move(keywordTitleCache));
    for (const FetchEntry &e : entries) {
      const auto it = byRow.constFind(e.rowId);
      if (it != byRow.constEnd()) {
        // The record is moved out, so each row id must appear only once in a batch. A batch taken
        // from one fetch result holds distinct rows.
        out.append(Access::makeAsset(core, std::move((*records)[it.value()]), e.version, batch));
      } else {
        // Gone since the fetch: the object keeps what the fetch knew of it.
        AssetRecord gone;
        gone.pk = e.rowId;
        gone.uuid = e.uuid();
        gone.kind = e.mediaKind;
        out.append(Access::makeAsset(core, std::move(gone), e.version));
      }
    }
    return out;
  }
  if (first == ObjectClass::Keyword) {
    // The reader gives every keyword at once: read per batch, a large fetch would read them all once per batch.
    KeywordTitles read;
    // When the caller passes its own titles, they are filled on the first keyword batch and reused
    // by every later one. Without them, the titles are read again for each call.
    KeywordTitles &titles = keywordTitles ? *keywordTitles : read;
    if (!titles) {
      auto keywords = (*reader)->keywords();
      if (!keywords)
        return RLFailure(keywords.error());
      titles.emplace();
      titles->reserve(keywords->size());
      for (const photolibrary::KeywordRecord &k : *keywords)
        titles->insert(k.pk, k.title);
    }
    for (const FetchEntry &e : entries)
      out.append(Access::makeKeyword(core, e.rowId, e.version, e.uuid(), titles->value(e.rowId)));
    return out;
  }
  // Collections of both kinds come from the album table, which is read in full once per batch and
  // indexed by row id.
  auto albums = (*reader)->albums();
  if (!albums)
    return RLFailure(albums.error());
  QHash<qint64, qsizetype> byRow;
  for (qsizetype i = 0; i < albums->size(); ++i)
    byRow.insert((*albums)[i].pk, i);
  for (const FetchEntry &e : entries) {
    const auto it = byRow.constFind(e.rowId);
    AlbumRecord record;
    if (it != byRow.constEnd()) {
      record = (*albums)[it.value()];
    } else {
      record.pk = e.rowId;
      record.uuid = e.uuid();
      // A missing row is rebuilt from the entry, and its class decides whether the object is a
      // folder.
      record.isFolder = e.objectClass == ObjectClass::CollectionList;
    }
    out.append(Access::makeCollection(core, record, e.version));
  }
  return out;
}

FetchResultData::FetchResultData(std::shared_ptr<LibraryCore> core, QuerySpec spec, std::vector<FetchEntry> entries,
                                 qint64 historyToken)
    : m_core(std::move(core)), m_spec(std::move(spec)), m_entries(std::move(entries)), m_historyToken(historyToken)
{
  // One empty slot per entry. objectAt fills the slots in batches the first time they are asked
  // for.
  m_materialised.writeLocked()->objects.resize(m_entries.size());
}

std::shared_ptr<FetchResultData> FetchResultData::failed(std::shared_ptr<LibraryCore> core, QuerySpec spec,
                                                         RLError error)
{
  // The result is empty, so count() is 0, and the error is kept for fetchError().
  auto data = std::make_shared<FetchResultData>(std::move(core), std::move(spec), std::vector<FetchEntry>());
  data->m_error = std::move(error);
  return data;
}

// Returns the object for an index, making it on first use. An index out of range gives null. The
// batch is made while holding the materialised lock, so two threads asking for the same index make
// it only once.
std::shared_ptr<const PHObject> FetchResultData::objectAt(qsizetype index)
{
  if (index < 0 || index >= qsizetype(m_entries.size()))
    return nullptr;
  return m_materialised.write([&](Materialised &materialised) {
    if (!materialised.objects[size_t(index)]) {
      const qsizetype size = m_entries[size_t(index)].objectClass == ObjectClass::Asset ? kAssetBatchSize : kBatchSize;
      // The batch is aligned to its size. Example: asset index 1234 with a batch size of 1000
      // loads indexes 1000 to 1999, cut at count(); collection index 250 with a batch size of 100
      // loads 200 to 299.
      const qsizetype from = index - index % size;
      loadBatch(materialised, from, std::min(from + size, qsizetype(m_entries.size())));
    }
    return materialised.objects[size_t(index)];
  });
}

void FetchResultData::loadBatch(Materialised &materialised, qsizetype from, qsizetype to)
{
  std::vector<FetchEntry> wanted;
  std::vector<qsizetype> positions;
  for (qsizetype i = from; i < to; ++i) {
    // Slots that are already filled are skipped, so only missing objects are read again.
    if (!materialised.objects[size_t(i)]) {
      wanted.push_back(m_entries[size_t(i)]);
      positions.push_back(i);
    }
  }
  // Collections of both kinds share one table; assets and keywords come in batches of their own kind.
  if (!wanted.empty() && wanted.front().objectClass == ObjectClass::Asset && !materialised.keywordTitleCache)
    materialised.keywordTitleCache = std::make_shared<KeywordTitleCache>();
  auto objects = materialise(m_core, wanted, &materialised.keywordTitles, materialised.keywordTitleCache);
  for (size_t k = 0; k < positions.size(); ++k) {
    const FetchEntry &e = wanted[k];
    std::shared_ptr<const PHObject> object;
    // A failed read leaves objects empty. Each slot then falls back to a placeholder object below,
    // so this call never leaves a null slot because of a read error.
    if (objects && qsizetype(k) < objects->size())
      object = (*objects)[qsizetype(k)];
    if (!object) {
      // The library could not be read now: the object keeps what the fetch knew of it.
      if (e.objectClass == ObjectClass::Asset) {
        AssetRecord r;
        r.pk = e.rowId;
        r.uuid = e.uuid();
        r.kind = e.mediaKind;
        object = Access::makeAsset(m_core, std::move(r), e.version);
      } else if (e.objectClass == ObjectClass::Keyword) {
        object = Access::makeKeyword(m_core, e.rowId, e.version, e.uuid(), QString());
      } else {
        AlbumRecord r;
        r.pk = e.rowId;
        r.uuid = e.uuid();
        r.isFolder = e.objectClass == ObjectClass::CollectionList;
        object = Access::makeCollection(m_core, r, e.version);
      }
    }
    materialised.objects[size_t(positions[k])] = std::move(object);
  }
}

qsizetype FetchResultData::indexOfUuid(const QString &uuid) const
{
  // Linear search comparing the stored UTF-8 bytes, so no string is built for each entry. The
  // first match wins, and no match gives -1.
  const QByteArray wanted = uuid.toUtf8();
  for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i)
    if (m_entries[size_t(i)].uuidView() == wanted)
      return i;
  return -1;
}

} // namespace velmora::photos_detail

// ---------------------------------------------------------------------------------------------------------------
// Fetch results

namespace velmora {

using namespace photos_detail;

PHFetchResultBase::PHFetchResultBase() : m_data(std::make_shared<FetchResultData>())
{}

// A null data pointer is replaced by an empty result, so m_data is never null and every accessor
// can use it without checking.
PHFetchResultBase::PHFetchResultBase(std::shared_ptr<FetchResultData> data)
    : m_data(data ? std::move(data) : std::make_shared<FetchResultData>())
{}

qsizetype PHFetchResultBase::count() const
{
  return qsizetype(m_data->entries().size());
}

QStringList PHFetchResultBase::allLocalIdentifiers() const
{
  QStringList out;
  out.reserve(count());
  for (const FetchEntry &e : m_data->entries())
    out.append(localIdentifierFor(e.uuid(), e.objectClass));
  return out;
}

QString PHFetchResultBase::localIdentifierAtIndex(qsizetype index) const
{
  if (index < 0 || index >= count())
    return {};
  const FetchEntry &e = m_data->entries()[size_t(index)];
  return localIdentifierFor(e.uuid(), e.objectClass);
}

// Counted from the kinds recorded at fetch time without making any object. A kind of 1 counts as
// video and every other kind as image, and entries that are not assets are skipped.
qsizetype PHFetchResultBase::countOfAssetsWithMediaType(PHAssetMediaType mediaType) const
{
  qsizetype n = 0;
  for (const FetchEntry &e : m_data->entries()) {
    if (e.objectClass != ObjectClass::Asset)
      continue;
    const PHAssetMediaType type = e.mediaKind == 1 ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
    if (type == mediaType)
      ++n;
  }
  return n;
}

std::optional<RLError> PHFetchResultBase::fetchError() const
{
  return m_data->error();
}

QString PHFetchResultBase::description() const
{
  return QStringLiteral("<PHFetchResult count=%1>").arg(count());
}

std::shared_ptr<const PHObject> PHFetchResultBase::objectAt(qsizetype index) const
{
  return m_data->objectAt(index);
}

// Indexes out of range are skipped silently, so the list may be shorter than the index set.
QList<std::shared_ptr<const PHObject>> PHFetchResultBase::objectsAt(const RLIndexSet &indexes) const
{
  QList<std::shared_ptr<const PHObject>> out;
  for (qint64 i : indexes)
    if (auto object = m_data->objectAt(i))
      out.append(std::move(object));
  return out;
}

qsizetype PHFetchResultBase::indexOfIdentifier(const QString &localIdentifier) const
{
  const auto parsed = parseLocalIdentifier(localIdentifier);
  if (!parsed)
    return -1;
  const qsizetype index = m_data->indexOfUuid(parsed->uuid);
  // A bare uuid matches an entry of any class. A full identifier must also name the entry's class,
  // or the result is -1.
  if (index < 0 || (parsed->objectClass && *parsed->objectClass != m_data->entries()[size_t(index)].objectClass))
    return -1;
  return index;
}

// ---------------------------------------------------------------------------------------------------------------
// The fetches of the object classes

namespace {

std::shared_ptr<FetchResultData> assetFetch(const std::shared_ptr<LibraryCore> &core, const PHFetchOptions &options,
                                            const QString &condition, const QVariantList &bindings)
{
  // When the core is missing or unavailable, the request is routed through fetch with an empty
  // spec. fetch then returns a result carrying the matching error instead of running anything.
  if (!core || core->unavailability())
    return fetch(core, QuerySpec());
  RLResult<QuerySpec> spec = assetQuery(*core, options, condition, bindings);
  if (!spec)
    return FetchResultData::failed(core, QuerySpec(), spec.error());
  return fetch(core, std::move(*spec));
}

std::shared_ptr<FetchResultData> collectionFetch(const std::shared_ptr<LibraryCore> &core,
                                                 const PHFetchOptions &options, const QString &condition,
                                                 const QVariantList &bindings, const QString &order,
                                                 const std::function<void(QuerySpec &)> &adjust)
{
  if (!core || core->unavailability()) {
    QuerySpec none;
    none.kind = FetchKind::Collection;
    return fetch(core, none);
  }
  RLResult<QuerySpec> spec = collectionQuery(*core, options, condition, bindings, order);
  if (!spec) {
    QuerySpec failed;
    failed.kind = FetchKind::Collection;
    return FetchResultData::failed(core, std::move(failed), spec.error());
  }
  // The caller's adjust sets the filters that runQuery applies to each row (class, type, shown,
  // children) after the statement has been built.
  adjust(*spec);
  return fetch(core, std::move(*spec));
}

// The uuids of identifiers of one class (or bare uuids), in order.
QStringList uuidsOf(const QStringList &identifiers, ObjectClass objectClass)
{
  QStringList uuids;
  for (const QString &identifier : identifiers) {
    const auto parsed = parseLocalIdentifier(identifier);
    // An identifier that cannot be parsed, or one naming another class, is dropped, so it simply
    // finds nothing.
    if (parsed && (!parsed->objectClass || *parsed->objectClass == objectClass))
      uuids.append(parsed->uuid);
  }
  return uuids;
}

QString folderOrder(const LibrarySchema &s)
{
  // When the layout has the parent's ordering column, children are listed by their position in the
  // parent folder. Without it, only the descriptors and Z_PK order them.
  return s.album.has(QStringLiteral("Z_FOK_PARENTFOLDER")) ? QStringLiteral("g.Z_FOK_PARENTFOLDER") : QString();
}

} // namespace

PHFetchResult<PHAsset> PHAsset::fetchAssetsWithOptions(const PHFetchOptions &options)
{
  return PHFetchResult<PHAsset>(assetFetch(coreForOptions(options), options, QString(), {}));
}

PHFetchResult<PHAsset> PHAsset::fetchAssetsWithLocalIdentifiers(const QStringList &identifiers,
                                                                const PHFetchOptions &options)
{
  const auto core = coreForOptions(options);
  if (!core || core->unavailability())
    return PHFetchResult<PHAsset>(fetch(core, QuerySpec()));
  const QStringList uuids = uuidsOf(identifiers, ObjectClass::Asset);
  // byIdentifier is true, so hidden assets asked for by identifier are still found.
  // identifierOrder then puts the rows back into the order of the request.
  QStringList conditions{QStringLiteral("a.ZUUID IN (SELECT value FROM json_each(?1))")};
  RLResult<QuerySpec> spec = buildAssetQuery(*core, options, conditions, {jsonList(uuids)}, QString(), {}, true);
  if (!spec)
    return PHFetchResult<PHAsset>(FetchResultData::failed(core, QuerySpec(), spec.error()));
  spec->identifierOrder = uuids;
  return PHFetchResult<PHAsset>(fetch(core, std::move(*spec)));
}

PHFetchResult<PHAsset> PHAsset::fetchAssetsInAssetCollection(const PHAssetCollection &collection,
                                                             const PHFetchOptions &options)
{
  const auto &core = Access::core(collection);
  if (!core || core->unavailability())
    return PHFetchResult<PHAsset>(fetch(core, QuerySpec()));
  RLResult<QuerySpec> spec = assetsInAlbumQuery(*core, Access::fields(collection).record, options);
  if (!spec)
    return PHFetchResult<PHAsset>(FetchResultData::failed(core, QuerySpec(), spec.error()));
  return PHFetchResult<PHAsset>(fetch(core, std::move(*spec)));
}

PHFetchResult<PHAsset> PHAsset::fetchAssetsWithMediaType(PHAssetMediaType mediaType, const PHFetchOptions &options)
{
  const auto core = coreForOptions(options);
  // Any media type other than image or video, or a layout without ZKIND, keeps the condition "0"
  // and gives an empty result. A NULL kind counts as image.
  QString condition = QStringLiteral("0");
  if (core && core->schema().asset.has(QStringLiteral("ZKIND"))) {
    if (mediaType == PHAssetMediaTypeImage)
      condition = QStringLiteral("coalesce(a.ZKIND, 0) = 0");
    else if (mediaType == PHAssetMediaTypeVideo)
      condition = QStringLiteral("a.ZKIND = 1");
  }
  return PHFetchResult<PHAsset>(assetFetch(core, options, condition, {}));
}

PHFetchResult<PHAsset> PHAsset::fetchAssetsWithBurstIdentifier(const QString &burstIdentifier,
                                                               const PHFetchOptions &options)
{
  const auto core = coreForOptions(options);
  // Without the burst column, the fetch still runs with the condition "0". An empty result with
  // the usual error handling comes back.
  if (!core || !core->schema().asset.has(QStringLiteral("ZAVALANCHEUUID")))
    return PHFetchResult<PHAsset>(assetFetch(core, options, QStringLiteral("0"), {}));
  return PHFetchResult<PHAsset>(assetFetch(core, options, QStringLiteral("a.ZAVALANCHEUUID = ?1"), {burstIdentifier}));
}

PHFetchResult<PHCollection> PHCollection::fetchCollectionsInCollectionList(const PHCollectionList &collectionList,
                                                                           const PHFetchOptions &options)
{
  const auto &core = Access::core(collectionList);
  const qint64 folder = Access::rowId(collectionList);
  // Children are the rows whose parent is this folder. A row that names itself as its own parent
  // is left out.
  return PHFetchResult<PHCollection>(
      collectionFetch(core, options, QStringLiteral("g.ZPARENTFOLDER = ?1 AND g.Z_PK != ?1"), {folder},
                      core ? folderOrder(core->schema()) : QString(), [&](QuerySpec &spec) {
                        spec.onlyShownCollections = true;
                        spec.childrenOnly = true;
                      }));
}

PHFetchResult<PHCollection> PHCollection::fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions &options)
{
  const auto core = coreForOptions(options);
  return PHFetchResult<PHCollection>(collectionFetch(
      core, options,
      core ? QStringLiteral("g.ZPARENTFOLDER = (SELECT r.Z_PK FROM %1 r WHERE r.ZKIND = %2 ORDER BY r.Z_PK LIMIT 1)")
                 .arg(core->schema().album.name)
                 .arg(int(photolibrary::AlbumKindRootFolder))
           : QString(),
      {}, core ? folderOrder(core->schema()) : QString(), [&](QuerySpec &spec) {
        spec.onlyShownCollections = true;
        spec.childrenOnly = true;
      }));
}

PHFetchResult<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionType type,
                                                                                  PHAssetCollectionSubtype subtype,
                                                                                  const PHFetchOptions &options)
{
  return PHFetchResult<PHAssetCollection>(
      collectionFetch(coreForOptions(options), options, QString(), {}, QString(), [&](QuerySpec &spec) {
        spec.onlyShownCollections = true;
        spec.collectionClass = ObjectClass::AssetCollection;
        spec.collectionType = type;
        spec.collectionSubtype = subtype;
      }));
}

PHFetchResult<PHAssetCollection>
PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(const QStringList &identifiers,
                                                             const PHFetchOptions &options)
{
  const QStringList uuids = uuidsOf(identifiers, ObjectClass::AssetCollection);
  // includeUserSmartAlbums is forced on, so a user smart album asked for by identifier is returned
  // even when the options do not include them.
  return PHFetchResult<PHAssetCollection>(
      collectionFetch(coreForOptions(options), options, QStringLiteral("g.ZUUID IN (SELECT value FROM json_each(?1))"),
                      {jsonList(uuids)}, QString(), [&](QuerySpec &spec) {
                        spec.identifierOrder = uuids;
                        spec.includeUserSmartAlbums = true;
                        spec.collectionClass = ObjectClass::AssetCollection;
                      }));
}

PHFetchResult<PHAssetCollection> PHAssetCollection::fetchAssetCollectionsContainingAsset(const PHAsset &asset,
                                                                                         PHAssetCollectionType type,
                                                                                         const PHFetchOptions &options)
{
  const auto &core = Access::core(asset);
  QString condition = QStringLiteral("0");
  // Only album membership can be looked up, through the join table. Any other type, or a join
  // table that cannot be used, keeps the condition "0".
  if (core && type == PHAssetCollectionTypeAlbum) {
    const auto &j = core->schema().albumAssets;
    if (j.exists() && isSafeIdentifier(j.name) && isSafeIdentifier(j.leftColumn) && isSafeIdentifier(j.rightColumn))
      condition =
          QStringLiteral("g.Z_PK IN (SELECT j.%1 FROM %2 j WHERE j.%3 = ?1)").arg(j.leftColumn, j.name, j.rightColumn);
  }
  return PHFetchResult<PHAssetCollection>(
      collectionFetch(core, options, condition, {Access::rowId(asset)}, QString(), [&](QuerySpec &spec) {
        spec.onlyShownCollections = true;
        spec.collectionClass = ObjectClass::AssetCollection;
        spec.collectionType = PHAssetCollectionTypeAlbum;
      }));
}

PHFetchResult<PHCollectionList> PHCollectionList::fetchCollectionListsWithType(PHCollectionListType type,
                                                                               PHCollectionListSubtype subtype,
                                                                               const PHFetchOptions &options)
{
  return PHFetchResult<PHCollectionList>(
      collectionFetch(coreForOptions(options), options, QString(), {}, QString(), [&](QuerySpec &spec) {
        spec.onlyShownCollections = true;
        spec.collectionClass = ObjectClass::CollectionList;
        spec.collectionType = type;
        spec.collectionSubtype = subtype;
      }));
}

PHFetchResult<PHCollectionList>
PHCollectionList::fetchCollectionListsWithLocalIdentifiers(const QStringList &identifiers,
                                                           const PHFetchOptions &options)
{
  const QStringList uuids = uuidsOf(identifiers, ObjectClass::CollectionList);
  return PHFetchResult<PHCollectionList>(collectionFetch(coreForOptions(options), options,
                                                         QStringLiteral("g.ZUUID IN (SELECT value FROM json_each(?1))"),
                                                         {jsonList(uuids)}, QString(), [&](QuerySpec &spec) {
                                                           spec.identifierOrder = uuids;
                                                           spec.collectionClass = ObjectClass::CollectionList;
                                                         }));
}

PHFetchResult<PHCollectionList>
PHCollectionList::fetchCollectionListsContainingCollection(const PHCollection &collection,
                                                           const PHFetchOptions &options)
{
  const auto &core = Access::core(collection);
  // Selects the one folder whose row id is the collection's ZPARENTFOLDER. A collection without a
  // parent selects nothing.
  return PHFetchResult<PHCollectionList>(
      collectionFetch(core, options,
                      core ? QStringLiteral("g.Z_PK = (SELECT c.ZPARENTFOLDER FROM %1 c WHERE c.Z_PK = ?1)")
                                 .arg(core->schema().album.name)
                           : QString(),
                      {Access::rowId(collection)}, QString(),
                      [&](QuerySpec &spec) { spec.collectionClass = ObjectClass::CollectionList; }));
}

PHFetchResult<PHCollectionList> PHCollectionList::fetchRootAlbumCollectionListWithOptions(const PHFetchOptions &options)
{
  return PHFetchResult<PHCollectionList>(collectionFetch(
      coreForOptions(options), options, QStringLiteral("g.ZKIND = %1").arg(int(photolibrary::AlbumKindRootFolder)), {},
      QString(), [&](QuerySpec &spec) { spec.collectionClass = ObjectClass::CollectionList; }));
}

PHFetchResult<PHKeyword> PHKeyword::fetchKeywordsWithOptions(const PHFetchOptions &options)
{
  const auto core = coreForOptions(options);
  QuerySpec spec;
  spec.kind = FetchKind::Keyword;
  spec.limit = options.fetchLimit;
  if (core && !core->unavailability()) {
    const auto &k = core->schema().keyword;
    // Without a usable keyword table, the statement returns no rows but still has the five columns
    // runQuery reads. With no core, or an unavailable one, the SQL stays empty and fetch reports
    // the error before anything runs.
    if (!k.exists() || !isSafeIdentifier(k.name))
      spec.sql = QStringLiteral("SELECT 0, 0, '', 0, 0 WHERE 0");
    else
      spec.sql =
          QStringLiteral("SELECT k.Z_PK, %1, %2, 0, 0 FROM %3 k ORDER BY k.Z_PK")
              .arg(column(k, QStringLiteral("k"), "Z_OPT"), column(k, QStringLiteral("k"), "ZUUID", "''"), k.name);
  }
  return PHFetchResult<PHKeyword>(fetch(core, std::move(spec)));
}

} // namespace velmora
