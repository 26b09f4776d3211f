// Change blocks: running the block, staging the files of new assets, applying the requests in one transaction of
// the library writer, putting the files in place, and finishing what a killed process left staged.
#include "platform/photos/ChangeTransaction_p.h"

#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/MediaMetadata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

using namespace photos_detail;

namespace {

// Set only while runChangeBlock runs on the change queue for performChanges or
// performChangesAndWait; performChangesAndWait reads it to refuse a wait started from code already
// running there.
thread_local bool t_onChangeQueue = false;

// Staged files are hidden beside their place: ".velmora-staged." followed by the name they will have.
const QString kStagedPrefix = QStringLiteral(".velmora-staged.");

// The file-name extension of data given without a file: from its declared name or type, else from its first bytes.
QString extensionForData(const QByteArray &data, const PHAssetResourceCreationOptions &options)
{
  // The declared original name decides first: "IMG.JPG" gives "jpg"; a name without a suffix gives
  // an empty string and falls through to the type lookup.
  const QString fromName = QFileInfo(options.originalFilename).suffix().toLower();
  if (!fromName.isEmpty())
    return fromName;
  // Built once; a type identifier not listed here falls through to looking at the content.
  static const QHash<QString, QString> byType{{QStringLiteral("public.jpeg"), QStringLiteral("jpeg")},
                                              {QStringLiteral("public.heic"), QStringLiteral("heic")},
                                              {QStringLiteral("public.png"), QStringLiteral("png")},
                                              {QStringLiteral("public.tiff"), QStringLiteral("tiff")},
                                              {QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("mov")},
                                              {QStringLiteral("public.mpeg-4"), QStringLiteral("mp4")}};
  if (const auto it = byType.constFind(options.uniformTypeIdentifier); it != byType.constEnd())
    return it.value();
  // Content checks run in this order; data too short for every test matches none and ends in
  // "bin".
  if (data.startsWith("\xFF\xD8\xFF"))
    return QStringLiteral("jpeg");
  if (data.startsWith("\x89PNG"))
    return QStringLiteral("png");
  if (data.startsWith("II*") || data.startsWith(QByteArray("MM\x00*", 4)))
    return QStringLiteral("tiff");
  // The box type "ftyp" sits at offset 4 and the brand at offset 8; the three listed brands map to
  // heic, "qt  " to mov, and every other brand to mp4.
  if (data.mid(4, 4) == "ftyp") {
    const QByteArray brand = data.mid(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1")
      return QStringLiteral("heic");
    return brand == "qt  " ? QStringLiteral("mov") : QStringLiteral("mp4");
  }
  // Unknown content still gets an extension; readMediaMetadata in stage then decides whether the
  // library takes the file.
  return QStringLiteral("bin");
}

// Every request that the change code refuses reports the same change-not-supported code, with its
// own description.
RLError invalid(const QString &description)
{
  return photosError(PHPhotosErrorChangeNotSupported, description);
}

// Without an installed hook every phase succeeds; a failing hook ends runChangeBlock at that phase
// exactly as a real failure there would.
RLResult<> askHook(LibraryCore &core, photos_testing::ChangePhase phase, int step)
{
  if (const auto hook = core.changeHook())
    return hook(phase, step);
  return {};
}

// Syncs the folder itself, so that a create or rename inside it is on disk; false when the folder
// cannot be opened or fsync fails.
bool syncFolder(const QString &folder)
{
  const RLFileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

// Writes at most 1 MiB per call, carries on after short writes and retries on EINTR; any other
// error returns false with errno left for the caller's message.
bool writeAll(int fd, const char *data, qint64 size)
{
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 20)));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// Copies an open file into another open one.
bool copyContents(int from, int to)
{
  // Rewinds first because place() passes the staged descriptor, whose offset is at the end after
  // stage wrote through it.
  if (::lseek(from, 0, SEEK_SET) < 0)
    return false;
  static constexpr qint64 kChunk = 1 << 20;
  QByteArray buffer(kChunk, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), size_t(kChunk));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A read of 0 bytes is end of file, the only way this loop succeeds.
    if (n == 0)
      return true;
    if (!writeAll(to, buffer.constData(), n))
      return false;
  }
}

// Undoes stage at whatever point it stopped: closing the descriptor drops the lock, and the last
// recorded name, provisional or final, is removed; for a creation never staged it only clears
// empty fields.
void unstage(CreationState &creation)
{
  creation.staged.reset();
  if (!creation.stagedPath.isEmpty())
    QFile::remove(creation.stagedPath);
  creation.stagedPath.clear();
}

// Stages the file of one new asset inside the library: a hidden name beside its place, locked while this
// process lives, with its content synced. Reads what the library records of it.
RLResult<> stage(LibraryCore &core, RequestState &request)
{
  // A new asset must have exactly one resource, of a type PHAssetCreationRequest accepts; anything
  // else fails before a file is touched.
  CreationState &creation = *request.creation;
  if (creation.resources.size() != 1 ||
      !PHAssetCreationRequest::supportsAssetResourceTypes({creation.resources.first().type}))
    return RLFailure(invalid(QStringLiteral("A new asset takes exactly one photo or video resource")));
  const ResourceSource &source = creation.resources.first();
  const QString originals = core.path() + QStringLiteral("/originals");
  // The first character of the UUID picks the subfolder, so a UUID starting "A" is stored under
  // originals/A.
  const QString directory = request.uuid.left(1);
  const QString folder = originals + QLatin1Char('/') + directory;
  if (!QDir().mkpath(folder))
    return RLFailure(RLPOSIXErrorWithPath(errno, folder));

  QString sourcePath;
  // A file source must be an existing regular file; data sources skip this and have no sourcePath.
  if (!source.fromData) {
    QFileInfo info(source.fileURL);
    if (!info.isFile())
      return RLFailure(
          photosError(PHPhotosErrorMissingResource, QStringLiteral("No file to add at %1").arg(source.fileURL)));
    sourcePath = info.absoluteFilePath();
  }
  // A provisional place to read the file's facts from; the final name needs the extension those facts give.
  const QString sourceExtension =
      source.fromData ? extensionForData(source.data, source.options) : QFileInfo(sourcePath).suffix().toLower();
  // For UUID U and extension "png" this is ".velmora-staged.U.png" in the asset's folder, hidden
  // and matching the recovery pattern from the start.
  const QString provisional =
      folder + QLatin1Char('/') + kStagedPrefix + request.uuid + QLatin1Char('.') + sourceExtension;
  const QByteArray provisionalName = QFile::encodeName(provisional);
  // With shouldMoveFile a hard link shares the source's content without copying; when linking
  // fails the code falls back to the copy below, and the source is then left in place.
  bool linked = false;
  if (!source.fromData && source.options.shouldMoveFile)
    linked = ::link(QFile::encodeName(sourcePath).constData(), provisionalName.constData()) == 0;
  // A linked file exists already, so it is opened without O_CREAT; otherwise O_EXCL makes the open
  // fail rather than overwrite a file already at that name.
  const int fd = ::open(provisionalName.constData(),
                        linked ? (O_RDWR | O_CLOEXEC) : (O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC), 0644);
  if (fd < 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, provisional));
  // Descriptor and path are recorded at once, so unstage can clean up after any failure that
  // follows.
  creation.staged.reset(fd);
  creation.stagedPath = provisional;
  // While this lock is held, the recovery of another process leaves the file alone.
  ::flock(fd, LOCK_EX);
  // A linked file already holds the source's bytes, so nothing is written here.
  if (!linked) {
    bool written = false;
    if (source.fromData) {
      written = writeAll(fd, source.data.constData(), source.data.size());
    } else {
      const RLFileDescriptor in(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
      if (in)
        written = copyContents(in.get(), fd);
    }
    // A short copy or a failed fsync is reported as lack of space with the POSIX error attached;
    // the partial file is left for the caller's unstage.
    if (!written || ::fsync(fd) != 0)
      return RLFailure(photosError(PHPhotosErrorNotEnoughSpace,
                                   QStringLiteral("Could not copy %1 into the library")
                                       .arg(source.fromData ? QStringLiteral("the data") : sourcePath),
                                   RLPOSIXErrorWithPath(errno, provisional)));
  }

  // The facts come from the staged bytes, so they describe exactly what the library will hold.
  auto metadata = photolibrary::readMediaMetadata(provisional);
  if (!metadata)
    return RLFailure(photosError(PHPhotosErrorInvalidResource,
                                 QStringLiteral("%1 is no photo or video this library takes")
                                     .arg(source.fromData ? QStringLiteral("The data") : sourcePath),
                                 metadata.error()));
  const photolibrary::MediaMetadata &m = *metadata;
  // The declared resource type must agree with the content: a video resource that reads as a
  // photo, or the reverse, fails.
  if (m.isVideo != (source.type == PHAssetResourceTypeVideo))
    return RLFailure(
        photosError(PHPhotosErrorInvalidResource, QStringLiteral("The resource's type does not match its file")));
  photolibrary::NewAsset asset;
  asset.uuid = request.uuid;
  photolibrary::applyMediaMetadata(m, asset);
  asset.directory = directory;
  // The final name uses the extension the metadata gives, which need not equal sourceExtension.
  asset.filename = request.uuid + QLatin1Char('.') + m.libraryExtension;
  // Order of preference: the declared original name, then the library file name for data, then the
  // source file's own name.
  asset.originalFilename = !source.options.originalFilename.isEmpty() ? source.options.originalFilename
                           : source.fromData                          ? asset.filename
                                                                      : QFileInfo(sourcePath).fileName();
  struct stat st
  {};
  // Size of the staged file as the descriptor sees it; 0 if fstat fails.
  asset.fileSize = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
  if (!source.options.uniformTypeIdentifier.isEmpty())
    asset.typeIdentifier = source.options.uniformTypeIdentifier;
  // An explicit creation date replaces any date from the metadata and marks it as not taken from
  // there; without either, a file source falls back to its modification time, while data may stay
  // without a date.
  if (creation.creationDate) {
    asset.dateCreated = creation.creationDate->toUTC();
    asset.dateFromMetadata = false;
  }
  if (!asset.dateCreated && !source.fromData)
    asset.dateCreated = QFileInfo(sourcePath).lastModified().toUTC();
  // The offset is taken at a moment so that daylight saving applies: the request's timeZoneDate,
  // else the creation date, else now.
  if (creation.timeZone) {
    const QDateTime at = creation.timeZoneDate.value_or(asset.dateCreated.value_or(QDateTime::currentDateTimeUtc()));
    asset.timeZoneOffset = creation.timeZone->offsetFromUtc(at);
  }
  // The location is optional twice: unset keeps what applyMediaMetadata set, set but empty clears
  // both coordinates, and set with a value stores it.
  if (creation.location) {
    asset.latitude = *creation.location ? std::optional<double>((*creation.location)->latitude) : std::nullopt;
    asset.longitude = *creation.location ? std::optional<double>((*creation.location)->longitude) : std::nullopt;
  }
  // Each of title, caption and keywords comes from the request when it gave one, else from the
  // file's metadata.
  asset.title = creation.title.value_or(m.title);
  asset.caption = creation.caption.value_or(m.caption);
  asset.keywords = creation.keywords.value_or(m.keywords);
  asset.burstPickType = int(source.options.burstPickType);

  // The staged name now names the final file, so that a recovery knows where it belongs.
  const QString staged = folder + QLatin1Char('/') + kStagedPrefix + asset.filename;
  // Renamed within the same folder, so the staged file never exists under two names; a failure
  // leaves the provisional name recorded for unstage.
  if (::rename(provisionalName.constData(), QFile::encodeName(staged).constData()) != 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, staged));
  creation.stagedPath = staged;
  creation.finalPath = folder + QLatin1Char('/') + asset.filename;
  // The folder is synced before the transaction records the asset, so a recorded asset's staged
  // file is on disk for recovery to find.
  if (!syncFolder(folder))
    return RLFailure(RLPOSIXErrorWithPath(errno, folder));
  // Only a linked source is removed, and only in place() after the commit, so a failed change
  // leaves the caller's file where it was.
  if (linked)
    creation.removeAfterCommit = sourcePath;
  creation.record = asset;
  return {};
}

// Puts a staged file in its place after the commit. Should the staged name be gone, the content still open here
// is written to the place.
void place(CreationState &creation)
{
  const QByteArray finalName = QFile::encodeName(creation.finalPath);
  // The usual path is a rename; only when it fails and the descriptor is still open is the content
  // copied to a temporary name and renamed in, so the final path never shows a partial file. A
  // failed copy removes the temporary.
  if (::rename(QFile::encodeName(creation.stagedPath).constData(), finalName.constData()) != 0 && creation.staged) {
    const QString temporary = creation.finalPath + QStringLiteral(".velmora-copy");
    RLFileDescriptor out(
        ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out) {
      const bool ok = copyContents(creation.staged.get(), out.get()) && ::fsync(out.get()) == 0;
      out.reset();
      if (ok)
        ::rename(QFile::encodeName(temporary).constData(), finalName.constData());
      else
        QFile::remove(temporary);
    }
  }
  // Closing the descriptor drops the lock and clearing the path leaves unstage nothing to remove;
  // the folder sync and the reset happen whether or not the rename succeeded.
  syncFolder(QFileInfo(creation.finalPath).absolutePath());
  creation.staged.reset();
  creation.stagedPath.clear();
  if (!creation.removeAfterCommit.isEmpty())
    QFile::remove(creation.removeAfterCommit);
}

RLResult<> runChangeBlock(const std::shared_ptr<LibraryCore> &core, const std::function<void()> &block)
{
  // Order of a change: check the library is usable and writable, run the block, stage new files,
  // write every operation, then place files and notify.
  if (auto usable = checkUsable(*core); !usable)
    return usable;
  if (core->readOnly())
    return RLFailure(invalid(QStringLiteral("The library at %1 is open read-only").arg(core->path())));
  auto transaction = std::make_shared<ChangeTransaction>(core);
  // The transaction is current only while the block runs, so requests made inside it attach to it;
  // catching every exception lets makeCurrent(false) always run.
  transaction->makeCurrent(true);
  std::optional<RLError> thrown;
  try {
    if (block)
      block();
  } catch (...) {
    // An exception from the block becomes the result; nothing is staged or written.
    thrown = RLErrorFromCurrentException();
  }
  transaction->makeCurrent(false);
  if (thrown)
    return RLFailure(*thrown);
  // A failure a request recorded during the block ends the change before anything is staged.
  if (transaction->failure())
    return RLFailure(*transaction->failure());
  // A block that made no requests succeeds without touching the library or notifying observers.
  if (transaction->isEmpty())
    return {};
  if (auto hook = askHook(*core, photos_testing::ChangePhase::BeforeWrite, 0); !hook)
    return hook;

  // New assets: their files are staged before the transaction, which then only records them.
  auto unstageAll = [&]() {
    for (const auto &request : transaction->creations())
      unstage(*request->creation);
  };
  int staged = 0;
  for (const auto &request : transaction->creations()) {
    if (auto done = stage(*core, *request); !done) {
      unstageAll();
      return done;
    }
    // The FileStaged hook gets the 0-based count of files staged before this one.
    if (auto hook = askHook(*core, photos_testing::ChangePhase::FileStaged, staged++); !hook) {
      unstageAll();
      return hook;
    }
  }
  // Every operation runs inside one writer.perform; the first failing operation or hook ends it
  // with that error, and AfterWrite is asked once all have applied.
  auto written = core->withWriter([&](photolibrary::PhotoLibrary &library, photolibrary::LibraryWriter &writer) {
    ApplyContext context{*core, library, writer, 0};
    auto saved = writer.perform([&]() -> RLResult<> {
      for (const Operation &operation : transaction->operations()) {
        if (auto applied = operation(context); !applied)
          return applied;
        // context.step counts operations across the whole transaction, so DuringWrite sees 0, 1, 2
        // and so on.
        if (auto hook = askHook(*core, photos_testing::ChangePhase::DuringWrite, context.step++); !hook)
          return hook;
      }
      return askHook(*core, photos_testing::ChangePhase::AfterWrite, context.step);
    });
    // A failure carrying a null error is still reported, with a generic not-saved description.
    if (!saved)
      return RLResult<>(
          RLFailure(saved.error().isNull() ? invalid(QStringLiteral("The change was not saved")) : saved.error()));
    return RLResult<>();
  });
  // When writing fails, the staged files are removed; the asset records that would name them were
  // not saved.
  if (!written) {
    unstageAll();
    return written;
  }
  (void)askHook(*core, photos_testing::ChangePhase::Committed, 0);
  for (const auto &request : transaction->creations())
    place(*request->creation);
  // Observers are told only after every new file is at its place.
  core->monitor().libraryChanged();
  return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Applying requests in the open transaction

namespace photos_detail {

// Requires stage to have filled the record; the favorite flag is written only when the request set
// it to true.
RLResult<> applyAssetCreation(ApplyContext &context, const RequestState &request)
{
  const CreationState &creation = *request.creation;
  if (!creation.record)
    return RLFailure(invalid(QStringLiteral("The new asset's file was not staged")));
  auto uuid = context.writer.addAssetRecord(*creation.record);
  if (!uuid)
    return RLFailure(uuid.error());
  if (creation.favorite && *creation.favorite)
    return context.writer.setFavorite(*uuid, true);
  return {};
}

// Indexes are taken in ascending order and each refers to the list as it grows: inserting a and b
// at {0, 2} into x, y gives a, x, b, y. An index equal to the size appends, and an object already
// present, even one inserted earlier in this call, is refused.
RLResult<> insertAtIndexes(QStringList &list, const QStringList &objects, const RLIndexSet &indexes)
{
  if (indexes.count() != objects.size())
    return RLFailure(invalid(QStringLiteral("%1 objects for %2 indexes").arg(objects.size()).arg(indexes.count())));
  qsizetype k = 0;
  for (qint64 index : indexes) {
    if (index > list.size())
      return RLFailure(
          invalid(QStringLiteral("Index %1 is beyond the %2 objects of the list").arg(index).arg(list.size())));
    if (list.contains(objects[k]))
      return RLFailure(invalid(QStringLiteral("%1 is in the list already").arg(objects[k])));
    list.insert(qsizetype(index), objects[k++]);
  }
  return {};
}

// Only the largest index is bounds-checked; removing from the highest index down keeps lower
// indexes valid, so {0, 2} on a, b, c, d removes c then a and leaves b, d. An empty set removes
// nothing.
RLResult<> removeAtIndexes(QStringList &list, const RLIndexSet &indexes)
{
  if (const auto last = indexes.last(); last && *last >= list.size())
    return RLFailure(
        invalid(QStringLiteral("Index %1 is beyond the %2 objects of the list").arg(*last).arg(list.size())));
  const std::vector<qint64> all = indexes.toVector();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    list.removeAt(qsizetype(*it));
  return {};
}

// Duplicates are checked after all replacements, so swapping members passes: {0, 1} with b, a on
// a, b gives b, a. A failed check returns with the list already changed.
RLResult<> replaceAtIndexes(QStringList &list, const RLIndexSet &indexes, const QStringList &objects)
{
  if (indexes.count() != objects.size())
    return RLFailure(invalid(QStringLiteral("%1 objects for %2 indexes").arg(objects.size()).arg(indexes.count())));
  if (const auto last = indexes.last(); last && *last >= list.size())
    return RLFailure(
        invalid(QStringLiteral("Index %1 is beyond the %2 objects of the list").arg(*last).arg(list.size())));
  qsizetype k = 0;
  for (qint64 index : indexes)
    list[qsizetype(index)] = objects[k++];
  if (QSet<QString>(list.begin(), list.end()).size() != list.size())
    return RLFailure(invalid(QStringLiteral("A list cannot hold one object twice")));
  return {};
}

// The moved objects keep their index order and toIndex counts in the list after their removal:
// moving {0} of a, b, c to 2 gives b, c, a.
RLResult<> moveAtIndexes(QStringList &list, const RLIndexSet &indexes, qsizetype toIndex)
{
  if (const auto last = indexes.last(); last && *last >= list.size())
    return RLFailure(
        invalid(QStringLiteral("Index %1 is beyond the %2 objects of the list").arg(*last).arg(list.size())));
  QStringList moved;
  for (qint64 index : indexes)
    moved.append(list[qsizetype(index)]);
  if (auto removed = removeAtIndexes(list, indexes); !removed)
    return removed;
  if (toIndex < 0 || toIndex > list.size())
    return RLFailure(
        invalid(QStringLiteral("Index %1 is beyond the %2 objects of the list").arg(toIndex).arg(list.size())));
  for (qsizetype k = 0; k < moved.size(); ++k)
    list.insert(toIndex + k, moved[k]);
  return {};
}

namespace {

// The rows of a list as the library stores it: every member in its order, and which of them a fetch shows.
struct StoredList
{
  // Every member in stored order, including ones a fetch does not show.
  QStringList all;
  // The members a fetch shows; always a subset of all.
  QSet<QString> shown;
};

// The shown members in their stored order, the list a request's indexes refer to.
QStringList shownOf(const StoredList &stored)
{
  QStringList shown;
  for (const QString &uuid : stored.all)
    if (stored.shown.contains(uuid))
      shown.append(uuid);
  return shown;
}

// The new full order: the shown members in their new order, each member that is not shown kept right after the
// member it followed before (or first).
QStringList mergeHidden(const StoredList &stored, const QStringList &newShown)
{
  // Example: all h1, a, h2, b with a and b shown gives {"": [h1], a: [h2]}; a new order b, a
  // becomes h1, b, a, h2.
  QHash<QString, QStringList> after; // shown member (or "" for the start) -> hidden members that follow it
  QString anchor;
  for (const QString &uuid : stored.all) {
    if (stored.shown.contains(uuid))
      anchor = uuid;
    else
      after[anchor].append(uuid);
  }
  // Hidden members that came before every shown member stay first.
  QStringList merged = after.value(QString());
  QSet<QString> kept(newShown.begin(), newShown.end());
  for (const QString &uuid : newShown) {
    merged.append(uuid);
    merged.append(after.value(uuid));
  }
  // Hidden members that followed a member the change removed stay at the end.
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!it.key().isEmpty() && !kept.contains(it.key()))
      merged.append(it.value());
  return merged;
}

RLResult<StoredList> albumMembers(ApplyContext &context, const QString &albumUuid)
{
  const LibrarySchema &s = context.library.schema();
  const auto &j = s.albumAssets;
  auto album = context.library.album(albumUuid);
  if (!album)
    return RLFailure(
        photosError(PHPhotosErrorIdentifierNotFound, QStringLiteral("No album %1").arg(albumUuid), album.error()));
  // Only a user album with a join table has a member list this code can change.
  if (!album->isUserAlbum || !j.exists())
    return RLFailure(invalid(QStringLiteral("The album %1 has no list of its own").arg(albumUuid)));
  // A column this schema lacks counts as 0, so the asset passes that test.
  auto flag = [&](const char *column) {
    return s.asset.has(QLatin1String(column)) ? QStringLiteral("coalesce(a.%1, 0)").arg(QLatin1String(column))
                                              : QStringLiteral("0");
  };
  // The schema's ordering column decides the order when it exists; rowid breaks ties and is the
  // order otherwise.
  const QString order =
      j.orderingColumn.isEmpty() ? QStringLiteral("j.rowid") : QStringLiteral("j.%1, j.rowid").arg(j.orderingColumn);
  // The second column is 1 only when the visibility, trashed and hidden values are all 0.
  const QString sql =
      QStringLiteral("SELECT a.ZUUID, %1 = 0 AND %2 = 0 AND %3 = 0 FROM %4 j JOIN %5 a ON a.Z_PK = j.%6 "
                     "WHERE j.%7 = ?1 ORDER BY %8")
          .arg(flag("ZVISIBILITYSTATE"), flag("ZTRASHEDSTATE"), flag("ZHIDDEN"), j.name, s.asset.name, j.rightColumn,
               j.leftColumn, order);
  auto prepared = context.library.database().prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  photolibrary::SqliteStatement *st = *prepared;
  st->bind(1, album->pk);
  StoredList stored;
  auto read = st->forEachRow([&] {
    stored.all.append(st->text(0));
    if (st->int64(1))
      stored.shown.insert(st->text(0));
  });
  if (!read)
    return RLFailure(read.error());
  return stored;
}

// positions is filled for every child, shown or not, for positionsFor to keep them.
RLResult<StoredList> folderChildren(ApplyContext &context, const QString &folderUuid, QHash<QString, qint64> *positions)
{
  auto all = context.library.children(folderUuid);
  if (!all)
    return RLFailure(
        photosError(PHPhotosErrorIdentifierNotFound, QStringLiteral("No folder %1").arg(folderUuid), all.error()));
  StoredList stored;
  for (const AlbumRecord &child : *all) {
    stored.all.append(child.uuid);
    positions->insert(child.uuid, child.position);
    // A child is shown when it is not trashed and is a regular album, a folder or a smart album;
    // the others stay only in all.
    const bool shown = !child.isTrashed() &&
                       (child.kind == photolibrary::AlbumKindRegular || child.kind == photolibrary::AlbumKindFolder ||
                        child.kind == photolibrary::AlbumKindSmart);
    if (shown)
      stored.shown.insert(child.uuid);
  }
  return stored;
}

// The list a request's indexes refer to: the one it was given, which must still be what the library shows.
RLResult<QStringList> workingList(RequestState &request, const QStringList &shown, const char *what)
{
  // Only the first operation of a request compares the list it was given; later operations of the
  // same request skip the comparison, since earlier ones already changed what the library shows.
  if (request.givenList && !request.givenListChecked) {
    if (*request.givenList != shown)
      return RLFailure(invalid(QStringLiteral("The %1 changed since its list was fetched").arg(QLatin1String(what))));
    request.givenListChecked = true;
  }
  return shown;
}

// Positions for a folder's new child order that change as few children as possible: the longest run of children
// that keep their relative order keeps its positions; the others get positions between their neighbours, or all
// are numbered anew when no gap is left.
QHash<QString, qint64> positionsFor(const QStringList &order, const QHash<QString, qint64> &current,
                                    const QSet<QString> &alreadyHere)
{
  // A longest strictly increasing run found with tails and back links: tails[k] holds the order
  // index ending the lowest run of length k + 1, and previous links each entry to the one before
  // it.
  const qsizetype n = order.size();
  // Longest increasing run of current positions among the children already in this folder.
  std::vector<qsizetype> tails, previous(size_t(n), -1);
  std::vector<qsizetype> tailIndex;
  for (qsizetype i = 0; i < n; ++i) {
    // Children new to this folder have no position here and are never kept.
    if (!alreadyHere.contains(order[i]))
      continue;
    const qint64 value = current.value(order[i]);
    auto it = std::lower_bound(tails.begin(), tails.end(), value,
                               [&](qsizetype t, qint64 v) { return current.value(order[t]) < v; });
    const size_t at = size_t(it - tails.begin());
    if (at > 0)
      previous[size_t(i)] = tails[at - 1];
    if (it == tails.end())
      tails.push_back(i);
    else
      *it = i;
  }
  QSet<qsizetype> keep;
  // Walks the back links from the end of the longest run; with no child already here nothing is
  // kept.
  for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
    keep.insert(i);
  QHash<QString, qint64> assigned;
  qint64 lower = 0;
  // Example: order c, a, b with positions a 1024, b 2048, c 3072 keeps a and b; c lies between
  // lower 0 and upper 1024 with between 1, so it gets 512 and only c moves.
  for (qsizetype i = 0; i < n; ++i) {
    if (keep.contains(i)) {
      lower = current.value(order[i]);
      continue;
    }
    qsizetype next = i + 1;
    while (next < n && !keep.contains(next))
      ++next;
    // Counts child i itself and every unkept child up to the next kept one.
    const qsizetype between = next - i; // children to place before the next kept one
    // After the last kept child, each further child gets 1024 more than the one before.
    if (next >= n) {
      assigned.insert(order[i], lower + 1024);
      lower += 1024;
      continue;
    }
    const qint64 upper = current.value(order[next]);
    const qint64 gap = upper - lower;
    // Each child needs a distinct position strictly between lower and upper, so a gap of at most
    // between leaves no room.
    if (gap <= between) {
      // No room left: number everyone anew.
      QHash<QString, qint64> all;
      for (qsizetype k = 0; k < n; ++k)
        all.insert(order[k], (k + 1) * 1024);
      return all;
    }
    // The gap is shared out evenly: gap 1024 with between 3 gives step 256, and the next children
    // are placed from the raised lower bound.
    const qint64 step = gap / (between + 1);
    assigned.insert(order[i], lower + step);
    lower += step;
  }
  return assigned;
}

} // namespace

// Reads the stored members, applies the request's change to the shown list, merges the hidden ones
// back, then writes the removals, the additions and, if needed, a full order.
RLResult<> applyMembership(ApplyContext &context, RequestState &request,
                           const std::function<RLResult<>(QStringList &list)> &change)
{
  auto stored = albumMembers(context, request.uuid);
  if (!stored)
    return RLFailure(stored.error());
  auto list = workingList(request, shownOf(*stored), "album");
  if (!list)
    return RLFailure(list.error());
  if (auto changed = change(*list); !changed)
    return changed;
  const QStringList merged = mergeHidden(*stored, *list);
  const QSet<QString> before(stored->all.begin(), stored->all.end());
  const QSet<QString> after(merged.begin(), merged.end());
  QStringList removed, added;
  for (const QString &uuid : stored->all)
    if (!after.contains(uuid))
      removed.append(uuid);
  for (const QString &uuid : merged)
    if (!before.contains(uuid))
      added.append(uuid);
  photolibrary::LibraryWriter &w = context.writer;
  if (!removed.isEmpty())
    if (auto done = w.removeAssets(request.uuid, removed); !done)
      return done;
  if (!added.isEmpty())
    if (auto done = w.addAssets(request.uuid, added); !done)
      return done;
  // Models the stored order after the removal and the addition, with additions at the end;
  // setAssetOrder runs only when the merged order differs from that.
  QStringList now = stored->all;
  for (const QString &uuid : removed)
    now.removeAll(uuid);
  now.append(added);
  if (now != merged)
    return w.setAssetOrder(request.uuid, merged);
  return {};
}

// Children dropped from the shown list move to the top-level folder, then children whose position
// changes, or that are new here, are moved with their new positions.
RLResult<> applyChildren(ApplyContext &context, RequestState &request,
                         const std::function<RLResult<>(QStringList &list)> &change)
{
  QHash<QString, qint64> positions;
  auto stored = folderChildren(context, request.uuid, &positions);
  if (!stored)
    return RLFailure(stored.error());
  auto list = workingList(request, shownOf(*stored), "folder");
  if (!list)
    return RLFailure(list.error());
  if (auto changed = change(*list); !changed)
    return changed;
  photolibrary::LibraryWriter &w = context.writer;
  // Children taken out of this folder go to the end of the top-level folder; the top-level folder keeps its own.
  const QSet<QString> kept(list->begin(), list->end());
  for (const QString &uuid : shownOf(*stored)) {
    if (kept.contains(uuid))
      continue;
    // Looked up for each removed child; when the lookup fails the folder is not treated as the
    // top-level one.
    auto folder = context.library.album(request.uuid);
    if (folder && folder->kind == photolibrary::AlbumKindRootFolder)
      return RLFailure(invalid(QStringLiteral("Nothing can be taken out of the top-level album folder")));
    if (auto moved = w.moveCollection(uuid, QString()); !moved)
      return moved;
  }
  const QSet<QString> here(stored->all.begin(), stored->all.end());
  const QHash<QString, qint64> placed = positionsFor(*list, positions, here);
  for (const QString &uuid : *list) {
    const auto it = placed.constFind(uuid);
    if (it == placed.constEnd())
      continue;
    // A child already here whose position stays is not rewritten; a child new to this folder is
    // always moved in.
    if (here.contains(uuid) && positions.value(uuid) == it.value())
      continue;
    if (auto moved = w.moveCollection(uuid, request.uuid, it.value()); !moved)
      return moved;
  }
  return {};
}

} // namespace photos_detail

// ---------------------------------------------------------------------------------------------------------------
// The library's side

void PHPhotoLibrary::performChanges(std::function<void()> changeBlock,
                                    std::function<void(bool success, const RLError &error)> completionHandler)
{
  // The copied core keeps the library alive until the queued block runs; the completion runs on
  // the global queue with the success flag and the error.
  auto core = m_core;
  core->changeQueue()->async(
      [core, changeBlock = std::move(changeBlock), completionHandler = std::move(completionHandler)]() mutable {
        t_onChangeQueue = true;
        const RLResult<> result = runChangeBlock(core, changeBlock);
        t_onChangeQueue = false;
        if (completionHandler)
          RLDispatchQueue::globalQueue()->async([completionHandler = std::move(completionHandler), result]() {
            completionHandler(result.has_value(), result.errorOrNone());
          });
      });
}

RLResult<> PHPhotoLibrary::performChangesAndWait(const std::function<void()> &changeBlock)
{
  // A wait from inside a change block, seen either by the thread flag or by a current transaction,
  // is refused with an error instead of waiting.
  if (t_onChangeQueue || ChangeTransaction::currentOrNull())
    return RLFailure(invalid(QStringLiteral("A change block cannot wait for another change block")));
  std::promise<RLResult<>> outcome;
  auto future = outcome.get_future();
  auto core = m_core;
  // Capturing by reference holds because future.get() below does not return before set_value has
  // run.
  core->changeQueue()->async([&]() {
    t_onChangeQueue = true;
    outcome.set_value(runChangeBlock(core, changeBlock));
    t_onChangeQueue = false;
  });
  return future.get();
}

namespace photos_detail {

// Files are checked one by one in each subfolder of originals; the reader lease is taken only at
// the first unlocked staged file, and when none can be had the recovery stops and leaves the rest
// for later.
void LibraryCore::recoverStagedFiles()
{
  // Files a killed process staged: those whose asset was saved go to their place, the others go away. A file
  // whose stager still lives is locked and left alone.
  static const QRegularExpression staged(QStringLiteral("^\\.velmora-staged\\.(.+)$"));
  const QString originals = m_path + QStringLiteral("/originals");
  QDirIterator folders(originals, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  std::optional<ReaderLease> reader;
  while (folders.hasNext()) {
    const QString folder = folders.next();
    const QString directory = QFileInfo(folder).fileName();
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (files.hasNext()) {
      const QString file = files.next();
      const auto match = staged.match(QFileInfo(file).fileName());
      if (!match.hasMatch())
        continue;
      // O_NOFOLLOW keeps a symbolic link from being opened; a failed open or a lock held elsewhere
      // skips the file.
      RLFileDescriptor fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        continue;
      if (!reader) {
        auto lease = this->reader();
        if (!lease)
          return;
        reader.emplace(std::move(*lease));
      }
      const QString name = match.captured(1);
      bool saved = false;
      const auto &s = m_schema;
      if (auto st = (*reader)->database().prepare(
              QStringLiteral("SELECT count(*) FROM %1 WHERE ZDIRECTORY = ?1 AND ZFILENAME = ?2").arg(s.asset.name))) {
        (*st)->bind(1, directory);
        (*st)->bind(2, name);
        auto row = (*st)->step();
        // A failed query or step counts as not saved, so the file is removed.
        saved = row && *row && (*st)->int64(0) > 0;
        (*st)->reset();
      }
      const QString target = folder + QLatin1Char('/') + name;
      // A recorded file goes to its place only if nothing is there yet; in every other case, a
      // provisional name included, the staged file is removed.
      if (saved && !QFileInfo::exists(target))
        ::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData());
      else
        QFile::remove(file);
      // The lock is held until the file has been renamed or removed, so another recovery cannot
      // act on it meanwhile.
      fd.reset(); // releases the lock
      syncFolder(folder);
    }
  }
}

} // namespace photos_detail
} // namespace velmora
