// Title, keyword and caption edits of direct assets: sent to the stand-in photo application, which writes the
// library, and read back from the library's database by the format's own reader.
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectAssetChangeRequestHandler.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/photokit/KLPhotoKitAssetChangeRequestHandler.h"
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <future>

using namespace velmora;
using namespace kltest;

namespace {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPredicate;

// A copy of a fixture library (a builder-made one without fixtures), the direct store over a copy of its database
// and one of its photos.
class DirectAssetEditTest : public PhotoAppFixture
{
protected:
  void SetUp() override
  {
    PhotoAppFixture::SetUp();
    m_path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), m_dir);
    if (m_path.isEmpty())
      m_path = makeLibrary(QStringLiteral("Edits"), 3);
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_OK(library);
    for (const photolibrary::AssetRecord &r : EXPECT_VALUE((*library)->assets()))
      if (!r.isTrashed() && !r.hidden && r.visibilityState == 0)
        m_uuids.append(r.uuid);
    ASSERT_GE(m_uuids.size(), 2);

    auto live = KLDirectDatabase::live(QUrl::fromLocalFile(m_path));
    ASSERT_OK(live);
    QDir().mkpath(m_dir.filePath(QStringLiteral("copy")));
    auto copy = (*live)->copy(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("copy"))), true, nullptr);
    ASSERT_OK(copy);
    auto store = KLDirectStore::make(descriptor(), nullptr, *copy, false);
    ASSERT_OK(store);
    m_store = *store;
    std::shared_ptr<KLManagedAsset> managed = m_store->perform([&](NSManagedObjectContext &context) {
      NSFetchRequest request(KLManagedAsset::entityName());
      request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {m_uuids.first()}));
      const auto found = EXPECT_VALUE(context.fetch(request));
      return found.size() == 1 ? std::dynamic_pointer_cast<KLManagedAsset>(found.first()) : nullptr;
    });
    m_asset = KLDirectAsset::make(m_store, managed);
    ASSERT_TRUE(m_asset);
  }
  void TearDown() override { KLSetApplicationActivationHandler({}); }

  KLLibraryDescriptor descriptor() const
  {
    return KLLibraryDescriptor(QStringLiteral("edits"), QUrl::fromLocalFile(m_path), QStringLiteral("Edits"));
  }

  photolibrary::AssetRecord record(const QString &uuid) const
  {
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_OK(library);
    return library ? EXPECT_VALUE((*library)->asset(uuid)) : photolibrary::AssetRecord();
  }

  // Runs an edit on a worker while the main loop runs (the application comes to the front there).
  RLResult<> edit(const std::function<RLResult<>(KLAssetChangeRequestHandler &)> &body)
  {
    const auto handler = m_asset->changeRequestHandler();
    EXPECT_TRUE(handler);
    auto future = std::async(std::launch::async, [&] { return body(*handler); });
    EXPECT_TRUE(test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::seconds(90)));
    return future.get();
  }

  QTemporaryDir m_dir;
  QString m_path;
  QStringList m_uuids;
  std::shared_ptr<KLDirectStore> m_store;
  std::shared_ptr<KLDirectAsset> m_asset;
};

// Each edit is one set-data event of the photo application, changes exactly that photo, and brings this
// application to the front; clearing sends the null value, not an empty text.
TEST_F(DirectAssetEditTest, EditsAreWrittenByThePhotoApplication)
{
  std::atomic<int> activations{0};
  KLSetApplicationActivationHandler([&] { ++activations; });
  const photolibrary::AssetRecord neighbourBefore = record(m_uuids[1]);

  ASSERT_OK(edit([](auto &handler) { return handler.updateName(QStringLiteral("Harbour at dawn")); }));
  ASSERT_OK(edit([](auto &handler) {
    return handler.updateKeywordTitles({QStringLiteral("sea"), QStringLiteral("boats")});
  }));
  ASSERT_OK(edit([](auto &handler) { return handler.updateCaption(QStringLiteral("A windy day")); }));
  photolibrary::AssetRecord written = record(m_uuids[0]);
  EXPECT_EQ(written.title, QStringLiteral("Harbour at dawn"));
  EXPECT_EQ(written.keywords, (QStringList{QStringLiteral("boats"), QStringLiteral("sea")}));
  EXPECT_EQ(written.caption, QStringLiteral("A windy day"));
  EXPECT_EQ(events().count(QStringLiteral("event core/setd")), 3) << qPrintable(events().join(u'\n'));
  EXPECT_TRUE(test::waitUntil([&] { return activations.load() == 3; }));

  ASSERT_OK(edit([](auto &handler) { return handler.updateName(std::nullopt); }));
  ASSERT_OK(edit([](auto &handler) { return handler.updateCaption(std::nullopt); }));
  ASSERT_OK(edit([](auto &handler) { return handler.updateKeywordTitles({}); }));
  written = record(m_uuids[0]);
  EXPECT_TRUE(written.title.isEmpty());
  EXPECT_TRUE(written.caption.isEmpty());
  EXPECT_TRUE(written.keywords.isEmpty());

  // The neighbour is untouched, and the asset object shows what it read (changes come back through history).
  const photolibrary::AssetRecord neighbourAfter = record(m_uuids[1]);
  EXPECT_EQ(neighbourAfter.title, neighbourBefore.title);
  EXPECT_EQ(neighbourAfter.caption, neighbourBefore.caption);
  EXPECT_EQ(neighbourAfter.keywords, neighbourBefore.keywords);
}

// A photo the photo application does not find: the event's error comes back and the application stays behind.
TEST_F(DirectAssetEditTest, AnEditThePhotoApplicationRefusesIsReported)
{
  std::atomic<int> activations{0};
  KLSetApplicationActivationHandler([&] { ++activations; });
  {
    auto library = photolibrary::PhotoLibrary::open(m_path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(library);
    photolibrary::LibraryWriter writer(**library);
    ASSERT_OK(writer.setAssetTrashed(m_uuids.first(), true));
  }
  const RLResult<> result = edit([](auto &handler) { return handler.updateCaption(QStringLiteral("Lost")); });
  ASSERT_FALSE(result);
  test::pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_EQ(activations.load(), 0);
  EXPECT_NE(record(m_uuids.first()).caption, QStringLiteral("Lost"));
}

} // namespace
