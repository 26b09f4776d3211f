#include "appfoundation/library/KLPhotoAppType.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

using namespace velmora;

namespace {

KLLibraryDescriptor descriptorFor(const QString &path)
{
  return KLLibraryDescriptor(QStringLiteral("library-under-test"), QUrl::fromLocalFile(path),
                             QStringLiteral("Library"));
}

} // namespace

TEST(KLPhotoKitStoreOpening, aMissingLibraryIsNotFound)
{
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Missing.photoslibrary"));
  RLResult<std::shared_ptr<KLPhotoKitStore>> store = KLPhotoKitStore::make(descriptorFor(path), false, nullptr);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().domain(), KLLibraryErrorDomain);
  EXPECT_EQ(store.error().code(), 1104);
  EXPECT_EQ(KLPhotoKitStore::createNewStore(descriptorFor(path), false), nullptr);
}
