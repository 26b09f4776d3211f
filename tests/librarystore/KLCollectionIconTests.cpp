/*
 * Checks that a collection takes its icon from the album-type information in its store's version
 * info, and still finds that icon after the store is released. IconBundle swaps in a main bundle
 * over a temporary folder holding a 16×16 and a 32×32 image, and restores the earlier bundle when
 * destroyed. The icon's available sizes show which image was loaded. PlainAlbum only supplies an
 * empty fetch, so each collection is judged by its album type alone.
 */
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/defaults/RLBundle.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::fake;

namespace {

class PlainAlbum final : public KLGenericCollection
{
public:
  using KLGenericCollection::KLGenericCollection;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override
  {
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  }
};

// The array is 4 characters plus the terminator, so only four-character literals compile. They are
// turned into a four-char code for the album type.
KLAlbumType type(const char (&code)[5])
{
  return KLAlbumType(KLFourCharCode(code));
}

// The iconName key is written only when a name is given, so the "fldr" entry carries type
// information but no icon.
QVariantMap albumType(const char (&code)[5], const QString &iconName = {})
{
  QVariantMap entry{{QStringLiteral("albumType"), qint64(KLFourCharCode(code))}};
  if (!iconName.isEmpty())
    entry.insert(QStringLiteral("iconName"), iconName);
  return entry;
}

// A main bundle whose foundation library has two icons of different sizes, which tell them apart.
class IconBundle
{
public:
  // The current main bundle is saved in the initializer before the constructor body replaces it.
  // The destructor then restores it before the temporary folder is removed.
  IconBundle() : m_saved(RLBundle::mainBundle())
  {
    // Both images go under a VelmoraFoundation subfolder. Their different sizes are what the test
    // compares.
    QDir(m_folder.path()).mkpath(QStringLiteral("VelmoraFoundation"));
    QImage(16, 16, QImage::Format_ARGB32).save(m_folder.filePath(QStringLiteral("VelmoraFoundation/pictures.png")));
    QImage(32, 32, QImage::Format_ARGB32).save(m_folder.filePath(QStringLiteral("VelmoraFoundation/videos.png")));
    RLBundle::setMainBundle(std::make_shared<RLBundle>(m_folder.path(), QVariantMap()));
  }
  ~IconBundle() { RLBundle::setMainBundle(m_saved); }

private:
  // Declared before m_saved, so it is destroyed last. The folder outlives the restore in the
  // destructor body.
  QTemporaryDir m_folder;
  std::shared_ptr<RLBundle> m_saved;
};

QList<QSize> sizes(const QIcon &icon)
{
  return icon.availableSizes();
}

} // namespace

TEST(KLCollectionIconTests, TheIconOfTheAlbumTypeAlsoAfterTheStoreIsGone)
{
  const IconBundle bundle;
  auto versionInfo = std::make_shared<KLVersionInfo>(QVariantMap{
      {kKLVersionAlbumTypeInfoList, QVariantList{albumType("albm", QStringLiteral("pictures")),
                                                 albumType("smrt", QStringLiteral("videos")), albumType("fldr")}}});
  auto store =
      FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Lib"), KLAssetCachePolicy::strong, versionInfo);
  const auto make = [&](KLAlbumType albumType) {
    return std::make_shared<PlainAlbum>(QStringLiteral("U"), QStringLiteral("N"), albumType, nullptr, store);
  };
  const auto album = make(type("albm"));
  const auto smart = make(type("smrt"));
  const auto unknown = make(type("zzzz"));

  // "albm" maps to the 16×16 picture and "smrt" to the 32×32 one.
  EXPECT_EQ(sizes(album->icon()), QList<QSize>{QSize(16, 16)});
  EXPECT_EQ(sizes(smart->icon()), QList<QSize>{QSize(32, 32)});
  EXPECT_TRUE(album->icon().isMask());
  // Information without an icon, and no information at all, give no icon.
  EXPECT_TRUE(make(type("fldr"))->icon().isNull());
  EXPECT_TRUE(unknown->icon().isNull());

  // The albums were built with this store. Its expiry after reset shows they do not keep it alive,
  // yet the icon lookups still answer the same way.
  std::weak_ptr<FakeLibraryStore> gone = store;
  store.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(sizes(album->icon()), QList<QSize>{QSize(16, 16)});
  EXPECT_TRUE(unknown->icon().isNull());
}
