// Resource requests: the files of a fixture photo in memory and in files, the status texts of a resource that is
// fetched, the watchdog on the framework's silence, cancellation, and the framework's answers.
#include "stores/photokit/KLAssetResourceRequestOperation.h"

#include "tests/stores/photokit/ResourceRequestTestSupport.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::resource_test;

namespace {

// User default key for the watchdog interval; the standard defaults are shared between tests,
// hence TearDown removes it.
const QString kTimeoutKey = QStringLiteral("assetResourceTimeout");

// The error the operation recorded once it ended, for runs that throw and for runs started in the
// background alike.
RLError failureOf(const RLOperation &operation)
{
  return operation.operationError();
}

// Each test gets its own copy of the fixture with the edited photo's resources; the original must
// be on disk so its bytes can serve as the expected data and so it can be deleted to force a
// fetch.
class AssetResourceRequest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    library = openFixture(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(library.path.isEmpty());
    resources = library.resources(kEditedPhoto);
    // At least two, because some tests also need the Full Size Photo render.
    ASSERT_GE(resources.size(), 2);
    original = firstOfType(resources, PHAssetResourceTypePhoto);
    ASSERT_TRUE(original.isLocallyAvailable());
  }
  void TearDown() override { RLUserDefaults::standardUserDefaults().removeObjectForKey(kTimeoutKey); }

  // Creates the out folder but not the file, so each destination starts out absent.
  QString outputPath(const QString &name) const
  {
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    return dir.filePath(QStringLiteral("out/") + name);
  }
  // No destination means a memory read; iCloud only picks the wording of the status texts, and
  // overwrite lets a write replace an existing file.
  std::shared_ptr<KLAssetResourceRequestOperation> request(const PHAssetResource &resource,
                                                           const std::optional<QString> &destination = std::nullopt,
                                                           bool overwrite = false, bool iCloud = false) const
  {
    return std::make_shared<KLAssetResourceRequestOperation>(
        resource, destination ? std::optional<QUrl>(QUrl::fromLocalFile(*destination)) : std::nullopt, true, overwrite,
        iCloud);
  }

  QTemporaryDir dir;
  FixtureLibrary library;
  QList<PHAssetResource> resources;
  PHAssetResource original;
};

TEST_F(AssetResourceRequest, DeliversEveryFileOfAPhotoInMemoryAndAsAFile)
{
  // A fresh destination name per resource, so no earlier file blocks a write made without
  // overwrite.
  int index = 0;
  for (const PHAssetResource &resource : resources) {
    SCOPED_TRACE(qPrintable(resource.description()));
    const QByteArray expected = test::readFileBytes(resource.privateFileURL());
    // A non-empty expectation keeps the byte comparisons meaningful.
    ASSERT_FALSE(expected.isEmpty());
    const auto writer = std::make_shared<test::CollectingWriter>();

    const auto inMemory = request(resource);
    inMemory->setLogger(test::collectingLogger(writer));
    ASSERT_NO_THROW(inMemory->runOperation());
    const auto data = inMemory->assetResourceData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data(), expected);
    EXPECT_TRUE(data->useData());
    EXPECT_FALSE(data->moveFileURL());
    EXPECT_EQ(data->resourceType(), resource.type());
    EXPECT_EQ(data->originalFilename(), resource.originalFilename());
    // A file already on disk shows no status texts.
    EXPECT_EQ(inMemory->progress()->totalUnitCount(), KLAssetResourceRequestOperation::kTotalUnitCount);
    // The file is local, so no fetch is needed and, as the next checks show, no status text is
    // logged.
    EXPECT_FALSE(inMemory->needsDownload());
    EXPECT_TRUE(writer->snapshot().filter(QStringLiteral("Reading data")).isEmpty());
    EXPECT_TRUE(writer->snapshot().filter(QStringLiteral("Finished reading data")).isEmpty());

    const QString destination = outputPath(QString::number(index++));
    const auto toFile = request(resource, destination);
    ASSERT_NO_THROW(toFile->runOperation());
    const auto file = toFile->assetResourceData();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->url(), QUrl::fromLocalFile(destination));
    // A file delivery is marked to be moved and not read as data, the opposite of the memory
    // delivery above.
    EXPECT_TRUE(file->moveFileURL());
    EXPECT_FALSE(file->useData());
    EXPECT_EQ(file->originalFilename(), resource.originalFilename());
    EXPECT_EQ(test::readFileBytes(destination), expected);
  }
}

// A resource that is not on disk yet: the texts say what is fetched and how far, in the wording of the library's
// kind; percentages are truncated.
TEST_F(AssetResourceRequest, StatusTextsFollowAFetchInTheWordingOfTheLibrary)
{
  // Without its backing file the resource is no longer local, so the operation must go through the
  // resource manager.
  ASSERT_TRUE(QFile::remove(original.privateFileURL()));
  ASSERT_FALSE(original.isLocallyAvailable());
  const QString name = original.originalFilename();
  struct Case
  {
    bool iCloud;
    QStringList texts;
  };
  const QList<Case> cases = {
      {false,
       {QStringLiteral("Reading data for \u201C%1\u201D\u2026").arg(name),
        QStringLiteral("Reading data for \u201C%1\u201D, 50% complete\u2026").arg(name),
        QStringLiteral("Reading data for \u201C%1\u201D, 99% complete\u2026").arg(name),
        QStringLiteral("Finished reading data"), QStringLiteral("Importing photos\u2026")}},
      {true,
       {QStringLiteral("Downloading \u201C%1\u201D from iCloud Photos\u2026").arg(name),
        QStringLiteral("Downloading \u201C%1\u201D from iCloud Photos, 50% complete\u2026").arg(name),
        QStringLiteral("Downloading \u201C%1\u201D from iCloud Photos, 99% complete\u2026").arg(name),
        QStringLiteral("Download complete"), QStringLiteral("Importing photos\u2026")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.iCloud ? "iCloud library" : "other library");
    // The units the operation shows after each report of the framework.
    const auto target = std::make_shared<std::weak_ptr<KLAssetResourceRequestOperation>>();
    // Written from the script, read by the test, so the list is kept in an RLSynchronized.
    const auto units = std::make_shared<RLSynchronized<QList<qint64>>>();
    const auto manager = std::make_shared<ScriptedResourceManager>([target, units](ScriptedRequest r) {
      // Each report feeds the progress handler a fraction and then records the completed units the
      // operation shows at that moment.
      const auto report = [&](double fraction) {
        r.options.progressHandler(fraction);
        if (const auto operation = target->lock())
          units->write([&](QList<qint64> &list) { list.append(operation->progress()->completedUnitCount()); });
      };
      report(0.5);
      r.dataReceived("fetched");
      report(0.999);
      r.completion({});
    });
    const auto writer = std::make_shared<test::CollectingWriter>();
    const auto operation = request(original, std::nullopt, false, c.iCloud);
    *target = operation;
    operation->setResourceManager(manager);
    operation->setLogger(test::collectingLogger(writer));
    EXPECT_TRUE(operation->needsDownload());
    ASSERT_NO_THROW(operation->runOperation());
    EXPECT_EQ(operation->assetResourceData()->data(), QByteArray("fetched"));
    // Fractions become units out of a million: 0.5 gives 500000 and 0.999 gives 999000, and the
    // 0.999 report shows as "99%", truncated rather than rounded to 100.
    EXPECT_EQ(units->get(), (QList<qint64>{500000, 999000}));
    EXPECT_EQ(operation->progress()->localizedDescription(), QStringLiteral("Importing photos\u2026"));
    const QStringList lines = writer->snapshot();
    // Each text is searched for after the previous match, so the texts must appear in this order;
    // a missing one gives -1 and fails EXPECT_GT, and std::max keeps the search from moving
    // backwards after a failure.
    qsizetype previous = -1;
    for (const QString &text : c.texts) {
      const qsizetype at = lines.indexOf(text, previous + 1);
      EXPECT_GT(at, previous) << qPrintable(text) << " missing or out of order in:\n"
                              << qPrintable(lines.join(QLatin1Char('\n')));
      previous = std::max(previous, at);
    }
  }
}

// The framework stays silent: the request gives up with the time-out error, cancels its framework request and
// leaves nothing at the destination of a write.
TEST_F(AssetResourceRequest, ASilenceLongerThanTheTimeoutFailsWithTheTimeoutError)
{
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "write" : "memory read");
    // For a write the script leaves a partial file, then stays silent up to three seconds, far
    // longer than the 0.2 s timeout set below.
    const auto manager = std::make_shared<ScriptedResourceManager>([](ScriptedRequest r) {
      if (!r.fileURL.isEmpty())
        test::writeFileBytes(r.fileURL, "half a file");
      r.waitForCancellation(std::chrono::seconds(3));
    });
    const QString destination = outputPath(QStringLiteral("stalled"));
    const auto operation = request(original, toFile ? std::optional<QString>(destination) : std::nullopt);
    operation->setResourceManager(manager);
    operation->setTimeout(0.2);
    ASSERT_TRUE(runToEnd(*operation));
    const RLError error = failureOf(*operation);
    // The domain is the one RLError::errorWithDescription uses, with code -1 and the resource's
    // description in the text.
    EXPECT_EQ(error.domain(), RLError::errorWithDescription(QStringLiteral("x")).domain());
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("Request for asset resource timed out: ") + original.description());
    EXPECT_TRUE(operation->didHitTimeout());
    // Every framework request issued was also cancelled.
    EXPECT_EQ(manager->cancelledIDs(), manager->requestIDs());
    // The partial file the script wrote is gone after the time-out.
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(operation->assetResourceData());
  }
}

TEST_F(AssetResourceRequest, SteadyProgressKeepsALongRequestAlive)
{
  // Sixteen steps 50 ms apart take about 800 ms, over three times the 0.25 s timeout, but no gap
  // reaches it, so the watchdog measures silence since the last report, not total time.
  const auto manager = std::make_shared<ScriptedResourceManager>([](ScriptedRequest r) {
    for (int step = 1; step <= 16; ++step) {
      QThread::msleep(50);
      r.options.progressHandler(step / 16.0);
    }
    r.dataReceived("slow but steady");
    r.completion({});
  });
  const auto operation = request(original);
  operation->setResourceManager(manager);
  operation->setTimeout(0.25);
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_FALSE(operation->didHitTimeout());
  EXPECT_EQ(operation->assetResourceData()->data(), QByteArray("slow but steady"));
}

// The interval is read once, at creation, from the user default when it is a number; 0 turns the watchdog off.
TEST_F(AssetResourceRequest, TheTimeoutComesFromTheUserDefaultWhenItIsANumber)
{
  struct Case
  {
    QVariant stored;
    double expected;
  };
  // Absent gives 30; integer and fractional numbers are taken as they are; 0 stays 0; a string,
  // even "12", is ignored and gives 30.
  for (const Case &c : {Case{QVariant(), 30.0}, Case{QVariant(12), 12.0}, Case{QVariant(2.5), 2.5},
                        Case{QVariant(0), 0.0}, Case{QVariant(QStringLiteral("12")), 30.0}}) {
    // Every case starts with the key absent, so no value carries over from the previous case.
    RLUserDefaults::standardUserDefaults().removeObjectForKey(kTimeoutKey);
    if (c.stored.isValid()) {
      ASSERT_OK(RLUserDefaults::standardUserDefaults().setObjectForKey(kTimeoutKey, c.stored));
    }
    // A new request per case, since the interval is read when the request is created.
    EXPECT_EQ(request(original)->timeout(), c.expected) << qPrintable(c.stored.toString());
  }
  // Without a watchdog a late answer is still awaited.
  const auto manager = std::make_shared<ScriptedResourceManager>([](ScriptedRequest r) {
    // The answer comes after 400 ms, and the operation still delivers it.
    QThread::msleep(400);
    r.dataReceived("late");
    r.completion({});
  });
  const auto operation = request(original);
  operation->setResourceManager(manager);
  ASSERT_NO_THROW(operation->runOperation());
  EXPECT_EQ(operation->assetResourceData()->data(), QByteArray("late"));
}

// A write ended by a cancellation fails as cancelled and leaves no file, also when the framework writes in place
// and when it finishes the file after the caller was told.
TEST_F(AssetResourceRequest, ACancelledWriteFailsAsCancelledAndLeavesNoFile)
{
  // Two endings after the cancellation: the framework reports its own user-cancelled error, or it
  // completes successfully after finishing the file.
  for (const bool lateSuccess : {false, true}) {
    SCOPED_TRACE(lateSuccess ? "the framework finishes the file afterwards" : "the framework stops");
    // The script writes half a file, reports progress, waits for the cancellation, then waits
    // another 100 ms so its ending arrives after the operation has already finished.
    const auto manager = std::make_shared<ScriptedResourceManager>([lateSuccess](ScriptedRequest r) {
      test::writeFileBytes(r.fileURL, "the first half");
      r.options.progressHandler(0.5);
      r.waitForCancellation();
      QThread::msleep(100);
      if (lateSuccess) {
        test::writeFileBytes(r.fileURL, "the first half and the second half");
        r.completion({});
      } else {
        r.completion(RLError(PHPhotosErrorDomain, PHPhotosErrorUserCancelled));
      }
    });
    const QString destination = outputPath(lateSuccess ? QStringLiteral("late") : QStringLiteral("stopped"));
    const auto operation = request(original, destination);
    operation->setResourceManager(manager);
    operation->startInBackground();
    // Cancelling only once the file exists puts the cancellation in the middle of the write.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(destination); }));
    operation->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return operation->isFinished(); }));
    const RLError error = failureOf(*operation);
    // Whatever the framework answers later, the operation's own cancellation error is what it
    // reports.
    EXPECT_EQ(error.domain(), RLErrorDomain);
    EXPECT_EQ(error.code(), RLErrorOperationCancelled);
    EXPECT_FALSE(operation->assetResourceData());
    EXPECT_FALSE(QFileInfo::exists(destination));
    // Checked again once the script has ended, so the file written after the caller was told is
    // removed as well.
    ASSERT_TRUE(test::waitUntil([&] { return manager->scriptsEnded(); }));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(manager->cancelledIDs(), manager->requestIDs());
  }
}

TEST_F(AssetResourceRequest, ACancelledMemoryReadCancelsItsRequestAlsoWithoutAnAnswer)
{
  // One chunk arrives, then the script never answers, so only the operation's cancellation can end
  // the request.
  const auto manager = std::make_shared<ScriptedResourceManager>([](ScriptedRequest r) {
    r.dataReceived("a first chunk");
    r.waitForCancellation();
  });
  const auto operation = request(original);
  operation->setResourceManager(manager);
  operation->startInBackground();
  // Cancelling only after the request is issued, so there is a request ID to cancel.
  ASSERT_TRUE(test::waitUntil([&] { return manager->requestIDs().size() == 1; }));
  operation->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return operation->isFinished(); }));
  EXPECT_EQ(failureOf(*operation).code(), RLErrorOperationCancelled);
  EXPECT_EQ(manager->cancelledIDs(), manager->requestIDs());
  // A cancellation is not counted as a time-out.
  EXPECT_FALSE(operation->didHitTimeout());
}

TEST_F(AssetResourceRequest, TheFrameworksAnswerDecidesTheOutcome)
{
  const QString name = original.originalFilename();
  {
    SCOPED_TRACE("an error of the framework names the resource");
    // With the render's file removed the framework itself fails with missing-resource, and the
    // operation's message names the render before the framework's own text.
    const PHAssetResource render = firstOfType(resources, PHAssetResourceTypeFullSizePhoto);
    ASSERT_TRUE(QFile::remove(render.privateFileURL()));
    const auto operation = request(render);
    EXPECT_THROW(operation->runOperation(), RLErrorException);
    const RLError error = failureOf(*operation);
    EXPECT_EQ(error.domain(), PHPhotosErrorDomain);
    EXPECT_EQ(error.code(), PHPhotosErrorMissingResource);
    EXPECT_TRUE(error.localizedDescription().contains(
        QStringLiteral("PhotoKit returned an error from data request for ") + render.description() + ": "))
        << qPrintable(error.localizedDescription());
  }
  {
    SCOPED_TRACE("a file at the destination stays unless overwriting is asked for");
    const QString destination = outputPath(QStringLiteral("existing"));
    ASSERT_TRUE(test::writeFileBytes(destination, "keep me"));
    // Without overwrite the existing file makes the write fail and stays untouched; with overwrite
    // it is replaced by the original's bytes.
    EXPECT_THROW(request(original, destination)->runOperation(), RLErrorException);
    EXPECT_EQ(test::readFileBytes(destination), QByteArray("keep me"));
    ASSERT_NO_THROW(request(original, destination, true)->runOperation());
    EXPECT_EQ(test::readFileBytes(destination), test::readFileBytes(original.privateFileURL()));
  }
  {
    SCOPED_TRACE("success without a file is no success");
    // The script reports success without writing anything, so the operation, finding no file at
    // the destination, fails with Cocoa error code 4 and a message naming the photo.
    const auto manager = std::make_shared<ScriptedResourceManager>([](ScriptedRequest r) { r.completion({}); });
    const auto operation = request(original, outputPath(QStringLiteral("never written")));
    operation->setResourceManager(manager);
    EXPECT_THROW(operation->runOperation(), RLErrorException);
    const RLError error = failureOf(*operation);
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("Photos failed to export image data for photo \u201C%1\u201D").arg(name));
  }
}

} // namespace
