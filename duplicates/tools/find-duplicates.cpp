// Runs the whole duplicate analysis over photo libraries and plain folders and prints its groups as JSON:
//   find-duplicates [--hash phash|featureprint|featureprint-data] [--bitmap] PATH...
// Libraries are read through the photo framework store (read-only), folders through the simple store. Hash caches
// stay in each library's cache folder so a rerun is quick; the match database lives in a temporary folder.

#include "duplicates/comparison/KLDuplicateDefaults.h"
#include "duplicates/pipeline/KLPerformDuplicateAnalysisOperation.h"
#include "duplicates/results/KLDuplicateGroup.h"
#include "duplicates/results/KLDuplicatePhoto.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "hashing/operations/TWKHashType.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/drops/KLDragValidation.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "stores/simple/KLSimpleLibraryStore.h"
#include "stores/simple/KLSimpleStoreLoading.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace velmora;

namespace {

// Malformed command lines exit with status 2, kept apart from status 1, which fail and main use
// for run-time errors and failed items.
[[noreturn]] void usage()
{
  std::fprintf(stderr, "usage: find-duplicates [--hash phash|featureprint|featureprint-data] [--bitmap] PATH...\n");
  std::exit(2);
}

// Prints the message after the tool's name and exits with status 1.
[[noreturn]] void fail(const QString &message)
{
  std::fprintf(stderr, "find-duplicates: %s\n", qPrintable(message));
  std::exit(1);
}

// Accepts only these three spellings; any other value gives nullopt, which main answers with the
// usage message.
std::optional<qint64> hashTypeNamed(const QString &name)
{
  if (name == QLatin1String("phash"))
    return TWKHashTypes::pHash.rawValue;
  if (name == QLatin1String("featureprint"))
    return TWKHashTypes::featurePrintObservation.rawValue;
  if (name == QLatin1String("featureprint-data"))
    return TWKHashTypes::featurePrintData.rawValue;
  return std::nullopt;
}

// Prints the analysis' progress on standard error about once a second until stopped.
class ProgressPrinter
{
public:
  explicit ProgressPrinter(std::shared_ptr<RLProgressNode> progress)
      : m_thread([this, progress = std::move(progress)] {
          std::unique_lock lock(m_mutex);
          // With a predicate, wait_for returns false on a timeout while not stopped, which prints
          // one line. It returns true once m_stopped is set, ending the thread. The percentage is
          // truncated, so 0.456 prints 45.
          while (!m_condition.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopped; }))
            std::fprintf(stderr, "find-duplicates: %3d %%\n", int(progress->fractionCompleted() * 100));
        })
  {}
  // The flag is set under the lock before notifying, so the waiting thread cannot miss it; join
  // keeps the thread from outliving the members it uses.
  ~ProgressPrinter()
  {
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_condition.notify_all();
    m_thread.join();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_stopped = false;
  // Declared last so the mutex, condition and flag exist before the thread started in the
  // constructor uses them.
  std::thread m_thread;
};

// The library a member comes from, or for a loose file the folder or file it was named by on the command line.
QString memberLocation(const KLDuplicatePhoto &photo, const QHash<QString, QString> &libraryPaths,
                       const QList<QUrl> &fileURLs)
{
  const KLObjectIdentifier identifier = photo.assetIdentifier();
  // A library member is found by its library identifier, which main maps to the path given on the
  // command line.
  if (const auto library = libraryPaths.constFind(identifier.libraryIdentifier()); library != libraryPaths.cend())
    return *library;
  const std::optional<QUrl> file =
      photo.photo() ? KLOriginalAssetResource(*photo.photo())->localFileURL() : std::nullopt;
  const QString path = file ? file->toLocalFile() : QString();
  for (const QUrl &url : fileURLs) {
    const QString root = url.toLocalFile();
    // A match needs equality or a '/' after the root, so the root "/a/b" does not claim
    // "/a/bc/x.jpg". With no match the file's own path is returned, and an empty string when there
    // is no local file.
    if (path == root || path.startsWith(root + QLatin1Char('/')))
      return root;
  }
  return path;
}

QJsonObject memberJson(const KLDuplicatePhoto &photo, const QHash<QString, QString> &libraryPaths,
                       const QList<QUrl> &fileURLs)
{
  const KLObjectIdentifier identifier = photo.assetIdentifier();
  return QJsonObject{{QStringLiteral("library"), memberLocation(photo, libraryPaths, fileURLs)},
                     {QStringLiteral("uuid"), identifier.uuid()},
                     {QStringLiteral("filename"), photo.photo() ? photo.photo()->filename() : QString()},
                     {QStringLiteral("keeper"), photo.isKeeper()}};
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  // mid(1) drops the program name.
  QStringList arguments = app.arguments().mid(1);
  // Registers the defaults before the options below override them for this run.
  KLRegisterDuplicateDefaults();
  RLUserDefaults &defaults = RLUserDefaults::standardUserDefaults();
  QList<QUrl> urls;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments.at(i);
    if (argument == QLatin1String("--hash")) {
      // --hash consumes the next argument through ++i; a missing or unknown value ends in the
      // usage message.
      const std::optional<qint64> type = i + 1 < arguments.size() ? hashTypeNamed(arguments.at(++i)) : std::nullopt;
      if (!type)
        usage();
      // Set for this run only: the standard store is the process's own.
      (void)defaults.setObjectForKey(QStringLiteral("findDuplicatesHashType"), *type);
    } else if (argument == QLatin1String("--bitmap")) {
      (void)defaults.setObjectForKey(QStringLiteral("bitmapComparisonEnabled"), true);
    } else if (argument.startsWith(QLatin1String("--"))) {
      // Any other argument starting with "--" is rejected as an unknown option.
      usage();
    } else {
      const QFileInfo info(argument);
      if (!info.exists())
        fail(QStringLiteral("no such file or folder: %1").arg(argument));
      // Stored as absolute file URLs, so the prefix test in memberLocation compares absolute
      // paths.
      urls << QUrl::fromLocalFile(info.absoluteFilePath());
    }
  }
  if (urls.isEmpty())
    usage();

  std::vector<KLLibraryStorePtr> stores;
  QHash<QString, QString> libraryPaths;
  const auto [libraryURLs, fileURLs] = KLSeparateIntoLibrariesAndFiles(urls);
  for (const QUrl &url : libraryURLs) {
    const QString path = url.toLocalFile();
    // Identifiers run "library-1", "library-2" and on, because libraries are added before the
    // folder store. The display name is the complete base name, so "Trip.lib" shows as "Trip".
    const KLLibraryDescriptor descriptor(QStringLiteral("library-%1").arg(stores.size() + 1), url,
                                         QFileInfo(path).completeBaseName());
    PHPhotoLibrary::OpenOptions options;
    options.readOnly = true;
    auto store = KLPhotoKitStore::makeForReading(descriptor, options);
    if (!store)
      fail(QStringLiteral("cannot open %1: %2").arg(path, store.error().localizedDescription()));
    // Maps each identifier back to its command-line path for the output.
    libraryPaths.insert(descriptor.identifier(), path);
    stores.push_back(*store);
  }
  if (!fileURLs.isEmpty()) {
    // Identifiers that survive the run, so the next run finds the folder's hashes in its cache.
    const KLSimpleStoreLoad load = KLLoadSimpleLibraryStoreWithStableIdentifiers(fileURLs);
    // Rejected files are reported but do not stop the run.
    for (const auto &[url, error] : load.rejectedFiles)
      std::fprintf(stderr, "find-duplicates: left out %s: %s\n", qPrintable(url.toLocalFile()),
                   qPrintable(error.localizedDescription()));
    stores.push_back(load.store);
  }

  // The tracker and match databases live here and are removed when main returns.
  QTemporaryDir work;
  if (!work.isValid())
    fail(QStringLiteral("cannot make a temporary folder: %1").arg(work.errorString()));
  auto tracker = KLAssetTracker::create(QUrl::fromLocalFile(work.filePath(QStringLiteral("tracker.db"))),
                                        KLLibraryStoreGroup(stores, nullptr));
  if (!tracker)
    fail(tracker.error().localizedDescription());
  qint64 assetCount = 0;
  {
    // Rows committed ten thousand at a time: a commit per row cost more than the whole cached search.
    KLAssetTracker::WriteBatch batch(*tracker, 10000);
    for (const KLLibraryStorePtr &store : stores) {
      // A store without an all-photos collection contributes no assets.
      const KLCollectionPtr allPhotos = store->allPhotosCollection();
      for (const KLAssetPtr &asset : allPhotos ? allPhotos->orderedPhotos() : std::vector<KLAssetPtr>{}) {
        if (RLResult<> added = batch.write([&] {
              // Every asset enters the tracker as complete and undecided, ready for the analysis.
              return (*tracker)->addOrUpdate(*asset, KLAssetStatus::complete, KLAssetResult::undecided, std::nullopt);
            });
            !added)
          fail(added.error().localizedDescription());
        ++assetCount;
      }
    }
    // Commits the rows of a last, partial batch; with 25000 assets that is the final 5000 after
    // two full batches.
    if (RLResult<> committed = batch.finish(); !committed)
      fail(committed.error().localizedDescription());
  }
  std::fprintf(stderr, "find-duplicates: %lld photos and videos in %zu stores\n", static_cast<long long>(assetCount),
               stores.size());

  // An empty rule list is passed.
  auto operation = std::make_shared<KLPerformDuplicateAnalysisOperation>(
      *tracker, KLDuplicateAnalysis::AnalysisType::duplicateSearch, KLDuplicateMetadataSettings(),
      std::make_shared<KLDuplicateRuleList>(std::vector<KLMutableDuplicateRulePtr>{}, nullptr, false));
  // Why an item failed goes to standard error with the rest of the log.
  operation->setLogger(std::make_shared<RLLogger>(RLFileHandleLogWriter::standardError(),
                                                  std::make_shared<RLLogStandardFormatter>(),
                                                  std::make_shared<RLLogLevelFilter>()));
  operation->setMatchDatabaseFolder(work.filePath(QStringLiteral("analysis")));
  KLDuplicateAnalysisPtr analysis;
  try {
    // The printer's destructor stops and joins its thread when this block ends, whether normally
    // or through the exception.
    ProgressPrinter printer(operation->progress());
    operation->runOperation();
    RLResult<KLDuplicateAnalysisPtr> result = operation->result();
    if (!result)
      fail(result.error().localizedDescription());
    analysis = *result;
  } catch (const RLErrorException &exception) {
    // Errors thrown as exceptions end with status 1, the same as returned errors.
    fail(exception.error().localizedDescription());
  }
  // A successful run that yields a null analysis is treated as a failure too.
  if (!analysis)
    fail(QStringLiteral("the analysis gave no result"));

  QJsonArray groups;
  for (const KLDuplicateGroupPtr &group : analysis->duplicateGroups()) {
    QJsonArray members;
    for (const KLDuplicatePhotoPtr &photo : group->duplicatePhotos())
      members.append(memberJson(*photo, libraryPaths, fileURLs));
    groups.append(
        QJsonObject{{QStringLiteral("identifier"), group->identifier()}, {QStringLiteral("members"), members}});
  }
  // The failure count is written even when it is zero.
  const QJsonObject result{{QStringLiteral("groups"), groups}, {QStringLiteral("failures"), operation->numFailures()}};
  const QByteArray text = QJsonDocument(result).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  // The groups have already been written in full, so a caller gets the partial result along with
  // status 1.
  if (operation->numFailures() > 0) {
    std::fprintf(stderr, "find-duplicates: %lld items could not be analysed; duplicates among them may be missing\n",
                 static_cast<long long>(operation->numFailures()));
    return 1;
  }
  return 0;
}
