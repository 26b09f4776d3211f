// Title, keyword and caption edits of photo-framework assets: written through the store's change-request handler,
// read back from the library's database by its own reader, and seen by the store's object only once the library's
// change notification arrives. The caption goes through the stand-in photo application.
#include "stores/photokit/KLPhotoKitAssetChangeRequestHandler.h"

#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHTesting.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include <QSet>

#include <atomic>
#include <future>

using namespace velmora;
using namespace kltest;

namespace {

// A library with a few photos, its store observing changes, and the library's own reader for checks.
class PhotoKitAssetEditTest : public PhotoAppFixture
{
protected:
  void SetUp() override
  {
    PhotoAppFixture::SetUp();
    m_path = makeLibrary(QStringLiteral("Edits"), 3);
    auto store = KLPhotoKitStore::make(
        KLLibraryDescriptor(QStringLiteral("edits"), QUrl::fromLocalFile(m_path), QStringLiteral("Edits")), false,
        nullptr);
    ASSERT_OK(store);
    m_store = *store;
    m_store->setObserveChanges(true);
    const auto uuids = PHAsset::fetchAssetsWithOptions(m_store->libraryFetchOptions()).allLocalIdentifiers();
    ASSERT_GE(uuids.size(), 2);
    m_asset = std::static_pointer_cast<KLPhotoKitAsset>(m_store->fetchAsset(uuids.first(), false));
    ASSERT_TRUE(m_asset);
  }
  void TearDown() override
  {
    KLSetApplicationActivationHandler({});
    if (m_store)
      m_store->setObserveChanges(false);
  }

  // The photo as the library's database holds it, read by the library's own reader.
  photolibrary::AssetRecord record() const
  {
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_OK(library);
    if (!library)
      return {};
    return EXPECT_VALUE((*library)->asset(KLUUIDOf(m_asset->uuid())));
  }
  qint64 historyToken() const
  {
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_OK(library);
    return library ? EXPECT_VALUE((*library)->currentHistoryToken()) : -1;
  }
  static QString KLUUIDOf(const QString &localIdentifier) { return localIdentifier.section(u'/', 0, 0); }

  // Runs an edit on a worker while the main loop runs (the store refreshes its objects there).
  RLResult<> edit(const std::function<RLResult<>(KLAssetChangeRequestHandler &)> &body)
  {
    const auto handler = m_asset->changeRequestHandler();
    auto future = std::async(std::launch::async, [&] { return body(*handler); });
    EXPECT_TRUE(test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::seconds(90)));
    return future.get();
  }

  QString m_path;
  std::shared_ptr<KLPhotoKitStore> m_store;
  std::shared_ptr<KLPhotoKitAsset> m_asset;
};

TEST_F(PhotoKitAssetEditTest, TitleAndKeywordsReachTheLibraryAndComeBackThroughTheNotification)
{
  ASSERT_OK(edit([](auto &handler) { return handler.updateName(QStringLiteral("Harbour")); }));
  EXPECT_EQ(record().title, QStringLiteral("Harbour"));
  // Written, not set: the object learns it from the library.
  EXPECT_TRUE(test::waitUntil([&] { return m_asset->name() == QStringLiteral("Harbour"); }));

  ASSERT_OK(edit([](auto &handler) {
    return handler.updateKeywordTitles({QStringLiteral("sea"), QStringLiteral("boat"), QStringLiteral("sea")});
  }));
  EXPECT_EQ(record().keywords, (QStringList{QStringLiteral("boat"), QStringLiteral("sea")}));
  EXPECT_TRUE(test::waitUntil([&] {
    return m_asset->keywordTitles() == QStringList{QStringLiteral("boat"), QStringLiteral("sea")};
  }));
  EXPECT_EQ(m_asset->keywordsString(), QStringLiteral("boat, sea"));

  // No title clears it, as an empty keyword list clears the keywords.
  ASSERT_OK(edit([](auto &handler) { return handler.updateName(std::nullopt); }));
  ASSERT_OK(edit([](auto &handler) { return handler.updateKeywordTitles({}); }));
  EXPECT_TRUE(record().title.isEmpty());
  EXPECT_TRUE(record().keywords.isEmpty());
  EXPECT_TRUE(test::waitUntil([&] { return !m_asset->name() && m_asset->keywordTitles().isEmpty(); }));
}

// Values that already stand write nothing (no history transaction); no title on a photo without one still writes.
TEST_F(PhotoKitAssetEditTest, ValuesThatAlreadyStandWriteNothing)
{
  // Handlers over the framework's current objects, as the store's objects hold them after a refresh.
  const auto handlerOf = [&](const QString &localIdentifier) {
    return KLPhotoKitAssetChangeRequestHandler(
        m_store->libraryDescriptor(),
        PHAsset::fetchAssetsWithLocalIdentifiers({localIdentifier}, m_store->libraryFetchOptions()).firstObject());
  };
  const QString photo = m_asset->uuid();
  const QString other = PHAsset::fetchAssetsWithOptions(m_store->libraryFetchOptions()).allLocalIdentifiers().at(1);
  ASSERT_OK(handlerOf(photo).updateKeywordTitles({QStringLiteral("b"), QStringLiteral("a")}));
  ASSERT_OK(handlerOf(other).updateKeywordTitles({}));
  const qint64 before = historyToken();

  struct Case
  {
    const char *what;
    QString photo;
    std::function<RLResult<>(KLAssetChangeRequestHandler &)> body;
  };
  const std::vector<Case> unchanged = {
      {"the same keywords with a repeat", photo,
       [](auto &h) {
         return h.updateKeywordTitles({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
       }},
      {"no keywords over none", other, [](auto &h) { return h.updateKeywordTitles({}); }},
      {"an empty title over no title", photo, [](auto &h) { return h.updateName(QString()); }},
  };
  for (const Case &c : unchanged) {
    SCOPED_TRACE(c.what);
    KLPhotoKitAssetChangeRequestHandler handler = handlerOf(c.photo);
    ASSERT_OK(c.body(handler));
    EXPECT_EQ(historyToken(), before);
  }
  ASSERT_OK(handlerOf(photo).updateName(std::nullopt));
  EXPECT_GT(historyToken(), before);
}

TEST_F(PhotoKitAssetEditTest, AFailedChangeIsReportedAndWritesNothing)
{
  photos_testing::setChangeHook(*m_store->photoLibrary(), [](photos_testing::ChangePhase phase, int) -> RLResult<> {
    if (phase == photos_testing::ChangePhase::AfterWrite)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("injected")));
    return {};
  });
  const RLResult<> result = m_asset->changeRequestHandler()->updateName(QStringLiteral("Never"));
  photos_testing::setChangeHook(*m_store->photoLibrary(), {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().localizedDescription().contains(QStringLiteral("injected")))
      << qPrintable(result.error().longDescription());
  EXPECT_NE(record().title, QStringLiteral("Never"));
}

// The caption goes to the photo application as one set-data event of the media item, which writes it into the
// library; then this application comes to the front.
TEST_F(PhotoKitAssetEditTest, TheCaptionIsWrittenByThePhotoApplication)
{
  std::atomic<int> activations{0};
  KLSetApplicationActivationHandler([&] { ++activations; });

  ASSERT_OK(edit([](auto &handler) { return handler.updateCaption(QStringLiteral("A windy day")); }));
  EXPECT_EQ(record().caption, QStringLiteral("A windy day"));
  EXPECT_EQ(events().count(QStringLiteral("event core/setd")), 1) << qPrintable(events().join(u'\n'));
  EXPECT_TRUE(test::waitUntil([&] { return activations.load() == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return m_asset->caption() == QStringLiteral("A windy day"); }));

  // The caption that stands: no event. No caption: the clearing value is written.
  ASSERT_OK(edit([](auto &handler) { return handler.updateCaption(QStringLiteral("A windy day")); }));
  EXPECT_EQ(events().count(QStringLiteral("event core/setd")), 1);
  ASSERT_OK(edit([](auto &handler) { return handler.updateCaption(std::nullopt); }));
  EXPECT_EQ(events().count(QStringLiteral("event core/setd")), 2);
  EXPECT_TRUE(record().caption.isEmpty());
  EXPECT_TRUE(test::waitUntil([&] { return !m_asset->caption(); }));
  EXPECT_TRUE(test::waitUntil([&] { return activations.load() == 2; }));
}

// A photo the photo application does not find: the event's error comes back and the application stays behind.
TEST_F(PhotoKitAssetEditTest, ACaptionThePhotoApplicationRefusesIsReported)
{
  std::atomic<int> activations{0};
  KLSetApplicationActivationHandler([&] { ++activations; });
  const PHAssetPtr photo = m_asset->privateAsset();
  KLPhotoKitAssetChangeRequestHandler elsewhere(
      KLLibraryDescriptor(QStringLiteral("edits"), QUrl::fromLocalFile(m_path), QStringLiteral("Edits")), photo);
  // Deleted in the library behind the framework object's back.
  {
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(library);
    photolibrary::LibraryWriter writer(**library);
    ASSERT_OK(writer.setAssetTrashed(KLUUIDOf(photo->localIdentifier()), true));
  }
  const RLResult<> result = edit([&](auto &) { return elsewhere.updateCaption(QStringLiteral("Lost")); });
  ASSERT_FALSE(result);
  test::pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_EQ(activations.load(), 0);
}

} // namespace
