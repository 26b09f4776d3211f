/*
 * Adds a new asset's rows in one perform transaction. addAssetRecord reserves the asset key, plus
 * the attribute key where that table exists, so the asset row can name its attribute row before
 * either is written. It then inserts the analysis rows and the asset row, followed by the location
 * index, attribute, original resource and extended attribute rows, each only where the schema has
 * that table or column. Caption and keywords go last through the public setters, which join the
 * same transaction. captureZone settles the time zone that the attribute and extended attribute
 * rows share.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryWriter_p.h"

#include <QFileInfo>
#include <QTimeZone>

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// New assets

namespace {

// "GMT+0200", the form the photo application stores for an offset a file states.
QString offsetName(qint64 offset)
{
  // 7200 gives "GMT+0200"; -19800 gives 19800 / 3600 = 5 hours and 1800 / 60 = 30 minutes, so
  // "GMT-0530". Zero reads "GMT+0000", and leftover seconds below a minute are dropped.
  const QString sign = offset < 0 ? QStringLiteral("-") : QStringLiteral("+");
  return QStringLiteral("GMT%1%2%3")
      .arg(sign)
      .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
      .arg((qAbs(offset) % 3600) / 60, 2, 10, QLatin1Char('0'));
}

// The asset's own row: the model gives every column its starting value (complete, orientation, scores, states and
// counters); these are what the importer itself knows or decides.
QVariantMap assetRow(const NewAsset &asset, const QString &uuid, const QVariant &created, double now)
{
  // A place counts only when both coordinates are given; otherwise both columns hold -180.
  const bool located = asset.latitude && asset.longitude;
  const bool video = asset.kind == AssetKind::Video;
  QVariantMap row{{QStringLiteral("ZUUID"), uuid},
                  {QStringLiteral("ZKIND"), qint64(asset.kind)},
                  {QStringLiteral("ZKINDSUBTYPE"), qint64(AssetKindSubtype::None)},
                  {QStringLiteral("ZDATECREATED"), created},
                  {QStringLiteral("ZADDEDDATE"), now},
                  {QStringLiteral("ZMODIFICATIONDATE"), now},
                  {QStringLiteral("ZFILENAME"), asset.filename},
                  {QStringLiteral("ZDIRECTORY"), asset.directory},
                  {QStringLiteral("ZUNIFORMTYPEIDENTIFIER"), asset.typeIdentifier},
                  {QStringLiteral("ZWIDTH"), asset.width},
                  {QStringLiteral("ZHEIGHT"), asset.height},
                  {QStringLiteral("ZDURATION"), asset.duration},
                  {QStringLiteral("ZFAVORITE"), 0},
                  {QStringLiteral("ZHIDDEN"), 0},
                  {QStringLiteral("ZTRASHEDSTATE"), 0},
                  {QStringLiteral("ZVISIBILITYSTATE"), 0},
                  {QStringLiteral("ZLATITUDE"), located ? *asset.latitude : -180.0},
                  {QStringLiteral("ZLONGITUDE"), located ? *asset.longitude : -180.0},
                  {QStringLiteral("ZSAVEDASSETTYPE"), 3},
                  {QStringLiteral("ZADJUSTMENTSSTATE"), 0},
                  {QStringLiteral("ZHASADJUSTMENTS"), 0},
                  // The capture date sorts the asset; a photo plays as a still, a video as a video.
                  {QStringLiteral("ZSORTTOKEN"), created},
                  {QStringLiteral("ZPLAYBACKSTYLE"), qint64(video ? PlaybackStyle::Video : PlaybackStyle::Image)},
                  {QStringLiteral("ZCOMPLETE"), 1},
                  {QStringLiteral("ZORIENTATION"), 1},
                  {QStringLiteral("ZDERIVEDCAMERACAPTUREDEVICE"), 0}};
  // Burst columns are set only when known, so otherwise they keep the model's starting values.
  if (!asset.burstUuid.isEmpty())
    row.insert(QStringLiteral("ZAVALANCHEUUID"), asset.burstUuid);
  if (asset.burstPickType != 0)
    row.insert(QStringLiteral("ZAVALANCHEPICKTYPE"), asset.burstPickType);
  return row;
}

} // namespace

// The capture zone: the one the file states, else the system's at the capture date, as an importer on the photo
// application's own system records it.
LibraryWriter::CaptureZone LibraryWriter::captureZone(const NewAsset &asset)
{
  CaptureZone zone;
  // A stated offset is also the zone's name, since the file gives no zone id.
  if (asset.timeZoneOffset) {
    zone.offset = *asset.timeZoneOffset;
    zone.name = offsetName(zone.offset);
  } else {
    const QTimeZone system = QTimeZone::systemTimeZone();
    // Without a capture date the offset is taken at the current moment, which can differ from the
    // capture's across a daylight-saving change.
    const QDateTime at = asset.dateCreated ? *asset.dateCreated : QDateTime::currentDateTimeUtc();
    zone.offset = system.offsetFromUtc(at);
    zone.name = QString::fromUtf8(system.id());
    // A system zone with no id or plain "UTC" is stored as an offset name, such as "GMT+0000".
    if (zone.name.isEmpty() || zone.name == QLatin1String("UTC"))
      zone.name = offsetName(zone.offset);
  }
  return zone;
}

// The application looks places up through this index; every asset has a row, -180 without a place.
RLResult<> LibraryWriter::insertLocationIndexRow(const NewAsset &asset, qint64 assetPk)
{
  const LibrarySchema &s = m_library.schema();
  // A library without an index, or whose index name isn't a plain identifier, gets no row and the
  // import goes on.
  if (s.locationIndex.isEmpty() || !isIdentifier(s.locationIndex))
    return {};
  const bool located = asset.latitude && asset.longitude;
  // The row's box is a single point (?2 and ?3 each serve as both min and max); OR REPLACE
  // overwrites any row already under the asset's key.
  auto st = m_db.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (Z_PK, ZLATITUDE_MIN, ZLATITUDE_MAX, "
                                        "ZLONGITUDE_MIN, ZLONGITUDE_MAX) VALUES (?1, ?2, ?2, ?3, ?3)")
                             .arg(s.locationIndex));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, assetPk);
  (*st)->bind(2, located ? *asset.latitude : -180.0);
  (*st)->bind(3, located ? *asset.longitude : -180.0);
  return (*st)->exec();
}

RLResult<> LibraryWriter::insertAttributesRow(const NewAsset &asset, qint64 assetPk, qint64 attributesPk,
                                              const CaptureZone &zone, double now)
{
  const LibrarySchema &s = m_library.schema();
  const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
  QVariantMap attributes{
      {QStringLiteral("ZASSET"), assetPk},
      {assetEntityColumn, s.assetEntity},
      {QStringLiteral("ZORIGINALFILENAME"), asset.originalFilename.isEmpty() ? asset.filename : asset.originalFilename},
      {QStringLiteral("ZORIGINALRESOURCECHOICE"), 0},
      {QStringLiteral("ZORIGINALFILESIZE"), asset.fileSize},
      {QStringLiteral("ZORIGINALWIDTH"), asset.width},
      {QStringLiteral("ZORIGINALHEIGHT"), asset.height},
      {QStringLiteral("ZORIGINALORIENTATION"), 1},
      {QStringLiteral("ZPUBLICGLOBALUUID"), newUuid()},
      {QStringLiteral("ZGPSHORIZONTALACCURACY"), -1.0},
      {QStringLiteral("ZSHIFTEDLOCATIONISVALID"), 1},
      {QStringLiteral("ZREVERSELOCATIONDATAISVALID"), 0},
      {QStringLiteral("ZALLOWEDFORANALYSIS"), 1},
      {QStringLiteral("ZIMPORTEDBY"), 5},
      {QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER"), kBundleIdentifier},
      {QStringLiteral("ZIMPORTEDBYDISPLAYNAME"), kDisplayName},
      {QStringLiteral("ZDATECREATEDSOURCE"), asset.dateFromMetadata ? 1 : 0},
      {QStringLiteral("ZALTERNATEIMPORTIMAGEDATE"), now},
      {QStringLiteral("ZTIMEZONEOFFSET"), zone.offset},
      {QStringLiteral("ZINFERREDTIMEZONEOFFSET"), zone.offset},
      {QStringLiteral("ZTIMEZONENAME"), zone.name}};
  // The digest is stored only when exactly 20 bytes long, as a 0x01 byte followed by the digest,
  // base64-encoded.
  if (asset.stableHash.size() == 20)
    attributes.insert(QStringLiteral("ZORIGINALSTABLEHASH"),
                      QString::fromLatin1((QByteArray(1, '\x01') + asset.stableHash).toBase64()));
  // An empty title is written as an empty string only for models where kEmptyTitleStored holds;
  // otherwise the column keeps its starting value.
  if (!asset.title.isEmpty())
    attributes.insert(QStringLiteral("ZTITLE"), asset.title);
  else if (holds(kEmptyTitleStored, m_library))
    attributes.insert(QStringLiteral("ZTITLE"), QStringLiteral(""));
  if (!asset.exifTimestamp.isEmpty())
    attributes.insert(QStringLiteral("ZEXIFTIMESTAMPSTRING"), asset.exifTimestamp);
  // The key reserved earlier is passed explicitly, so the row matches the ZADDITIONALATTRIBUTES
  // already in the asset row.
  auto made = insertRow(s.additionalAttributes, s.additionalAttributesEntity, attributes, attributesPk);
  if (!made)
    return RLFailure(made.error());
  return {};
}

// The original's resource row, with what the library's own originals of this kind of file carry.
RLResult<> LibraryWriter::insertOriginalResourceRow(const NewAsset &asset, qint64 assetPk)
{
  const LibrarySchema &s = m_library.schema();
  const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
  QVariantMap resource{{QStringLiteral("ZASSET"), assetPk},
                       {assetEntityColumn, s.assetEntity},
                       {QStringLiteral("ZRESOURCETYPE"),
                        qint64(asset.kind == AssetKind::Video ? ResourceKind::Video : ResourceKind::Photo)},
                       {QStringLiteral("ZVERSION"), 0},
                       {QStringLiteral("ZDATASTORESUBTYPE"), 1},
                       {QStringLiteral("ZDATALENGTH"), asset.fileSize},
                       {QStringLiteral("ZTRASHEDSTATE"), 0},
                       {QStringLiteral("ZLOCALAVAILABILITY"), 1},
                       {QStringLiteral("ZUNORIENTEDWIDTH"), asset.width},
                       {QStringLiteral("ZUNORIENTEDHEIGHT"), asset.height},
                       {QStringLiteral("ZORIENTATION"), 1}};
  // Originals are learnt by kind and lower-cased suffix, so "IMG_1.HEIC" and "img_2.heic" share
  // one entry.
  auto learnt = learntOriginal(asset.kind, QFileInfo(asset.filename).suffix().toLower());
  if (!learnt)
    return RLFailure(learnt.error());
  // Only values the library's own originals show are copied: an empty code, an invalid hint or an
  // invalid key leaves its column out.
  if (!learnt->code.isEmpty())
    resource.insert(learnt->codeColumn, learnt->code);
  if (learnt->hint.isValid())
    resource.insert(QStringLiteral("ZUTICONFORMANCEHINT"), learnt->hint);
  if (learnt->dataStoreKey.isValid())
    resource.insert(QStringLiteral("ZDATASTOREKEYDATA"), learnt->dataStoreKey);
  auto made = insertRow(s.internalResource, s.internalResourceEntity, resource);
  if (!made)
    return RLFailure(made.error());
  return {};
}

RLResult<> LibraryWriter::insertExtendedAttributesRow(const NewAsset &asset, qint64 assetPk, const QVariant &created,
                                                      const CaptureZone &zone)
{
  const LibrarySchema &s = m_library.schema();
  const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
  const bool located = asset.latitude && asset.longitude;
  QVariantMap extended{{QStringLiteral("ZASSET"), assetPk},
                       {assetEntityColumn, s.assetEntity},
                       {QStringLiteral("ZDATECREATED"), created},
                       {QStringLiteral("ZORIENTATION"), 1},
                       {QStringLiteral("ZTIMEZONEOFFSET"), zone.offset},
                       {QStringLiteral("ZTIMEZONENAME"), zone.name}};
  if (!asset.cameraMake.isEmpty())
    extended.insert(QStringLiteral("ZCAMERAMAKE"), asset.cameraMake);
  if (!asset.cameraModel.isEmpty())
    extended.insert(QStringLiteral("ZCAMERAMODEL"), asset.cameraModel);
  if (asset.flashFired)
    extended.insert(QStringLiteral("ZFLASHFIRED"), *asset.flashFired ? 1 : 0);
  if (located) {
    extended.insert(QStringLiteral("ZLATITUDE"), *asset.latitude);
    extended.insert(QStringLiteral("ZLONGITUDE"), *asset.longitude);
  }
  // A duration of zero, as for a photo, leaves the column out.
  if (asset.duration > 0)
    extended.insert(QStringLiteral("ZDURATION"), asset.duration);
  auto extendedPk = insertRow(s.extendedAttributes, s.extendedAttributesEntity, extended);
  if (!extendedPk)
    return RLFailure(extendedPk.error());
  // The link goes through a plain statement rather than updateRow, so no changed property is
  // recorded for the asset here.
  if (s.asset.has(QStringLiteral("ZEXTENDEDATTRIBUTES"))) {
    auto linked =
        runStatement(QStringLiteral("UPDATE %1 SET ZEXTENDEDATTRIBUTES = ?1 WHERE Z_PK = ?2").arg(s.asset.name),
                     {*extendedPk, assetPk});
    if (!linked)
      return linked;
  }
  return {};
}

RLResult<QString> LibraryWriter::addAssetRecord(const NewAsset &asset)
{
  // The uuid is settled outside the transaction so it can be returned once the commit succeeds.
  QString uuid = asset.uuid.isEmpty() ? newUuid() : asset.uuid;
  auto done = perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    // Uuid, filename and directory all become path components under originals/, so each must be a
    // single component that stays inside the bundle.
    if (!bundlepaths::isSafeComponent(uuid) || !bundlepaths::isSafeComponent(asset.filename) ||
        !bundlepaths::isSafeComponent(asset.directory))
      return RLFailure(makePhotoLibraryError(PhotoLibraryErrorInvalidName,
                                             QStringLiteral("The asset's name would leave the library")));
    auto assetPk = nextPk(s.assetEntity);
    if (!assetPk)
      return RLFailure(assetPk.error());
    qint64 attributesPk = 0;
    if (s.additionalAttributes.exists()) {
      auto next = nextPk(s.additionalAttributesEntity);
      if (!next)
        return RLFailure(next.error());
      attributesPk = *next;
    }
    const double now = nowSeconds();
    // An asset without a capture date is dated at the moment of import.
    const QVariant created = asset.dateCreated ? QVariant(referenceSecondsFromDate(*asset.dateCreated)) : QVariant(now);
    QVariantMap row = assetRow(asset, uuid, created, now);
    if (attributesPk)
      row.insert(QStringLiteral("ZADDITIONALATTRIBUTES"), attributesPk);
    // Analysis rows come before the asset row and get the row by reference, so they can add their
    // own columns to it; the creation date serves as both sort token and date.
    auto analysis = insertAnalysisRows(*assetPk, uuid, created, created, row);
    if (!analysis)
      return analysis;
    auto inserted = insertRow(s.asset, s.assetEntity, row, *assetPk);
    if (!inserted)
      return RLFailure(inserted.error());
    if (auto indexed = insertLocationIndexRow(asset, *assetPk); !indexed)
      return indexed;
    const CaptureZone zone = captureZone(asset);
    // A zero attribute key means the table is absent, and then no attribute row is made.
    if (attributesPk)
      if (auto made = insertAttributesRow(asset, *assetPk, attributesPk, zone, now); !made)
        return made;
    // Resource and extended attribute rows are made only where their tables have a ZASSET column
    // to name the asset by.
    if (s.internalResource.has(QStringLiteral("ZASSET")))
      if (auto made = insertOriginalResourceRow(asset, *assetPk); !made)
        return made;
    if (s.extendedAttributes.has(QStringLiteral("ZASSET")))
      if (auto made = insertExtendedAttributesRow(asset, *assetPk, created, zone); !made)
        return made;
    // The setters run inside this transaction because depth is already above zero; a failure in
    // them rolls back the whole asset.
    if (!asset.caption.isEmpty()) {
      auto captioned = setCaption(uuid, asset.caption);
      if (!captioned)
        return captioned;
    }
    if (!asset.keywords.isEmpty()) {
      auto tagged = setKeywords(uuid, asset.keywords);
      if (!tagged)
        return tagged;
    }
    return {};
  });
  // The uuid is returned only when everything has been committed.
  if (!done)
    return RLFailure(done.error());
  return uuid;
}

} // namespace velmora::photolibrary
