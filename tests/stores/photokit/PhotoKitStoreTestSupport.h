#pragma once

// Libraries for the photo framework store's tests: a new library made by the library builder, photos and videos
// added through the framework's change requests, and a store over the library.

#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::photokit_test {

inline KLLibraryDescriptor descriptorFor(const QString &libraryPath)
{
  return KLLibraryDescriptor(QStringLiteral("library-under-test"), QUrl::fromLocalFile(libraryPath),
                             QStringLiteral("Library"));
}

// A new, empty library in `folder`.
inline QString makeLibrary(const QTemporaryDir &folder, const QString &name = QStringLiteral("Test"))
{
  const QString path = folder.filePath(name + QStringLiteral(".photoslibrary"));
  const RLResult<> built = photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1"));
  EXPECT_TRUE(built) << qPrintable(built ? QString() : built.error().localizedDescription());
  return path;
}

inline QByteArray jpegData(int width = 64, int height = 48)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  media_test::testPicture(width, height).save(&buffer, "JPEG", 80);
  return bytes;
}

// Adds `count` photos, one a day from 1 January 2020 on, named IMG_0000.JPG and up; answers their local
// identifiers in order.
inline QStringList addPhotos(PHPhotoLibrary &library, int count, int firstNumber = 0)
{
  const QByteArray data = jpegData();
  QStringList identifiers;
  const RLResult<> added = library.performChangesAndWait([&] {
    for (int i = 0; i < count; ++i) {
      auto request = PHAssetCreationRequest::creationRequestForAsset();
      PHAssetResourceCreationOptions options;
      options.originalFilename = QStringLiteral("IMG_%1.JPG").arg(firstNumber + i, 4, 10, QLatin1Char('0'));
      options.uniformTypeIdentifier = QStringLiteral("public.jpeg");
      request->addResourceWithType(PHAssetResourceTypePhoto, data, options);
      request->setCreationDate(QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC).addDays(firstNumber + i));
      identifiers.append(request->placeholderForCreatedAsset()->localIdentifier());
    }
  });
  EXPECT_TRUE(added) << qPrintable(added ? QString() : added.error().localizedDescription());
  return identifiers;
}

// Runs a change block and expects it to succeed.
inline void change(PHPhotoLibrary &library, const std::function<void()> &block)
{
  const RLResult<> changed = library.performChangesAndWait(block);
  EXPECT_TRUE(changed) << qPrintable(changed ? QString() : changed.error().localizedDescription());
}

inline PHAssetPtr fetchPHAsset(PHPhotoLibrary &library, const QString &identifier)
{
  PHFetchOptions options(library.shared_from_this());
  options.includeTrashedAssets = true;
  options.includeHiddenAssets = true;
  return PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, options).firstObject();
}

inline std::shared_ptr<KLPhotoKitStore> openStore(const QString &libraryPath)
{
  RLResult<std::shared_ptr<KLPhotoKitStore>> store = KLPhotoKitStore::make(descriptorFor(libraryPath), false, nullptr);
  EXPECT_TRUE(store) << qPrintable(store ? QString() : store.error().localizedDescription());
  return store ? *store : nullptr;
}

} // namespace velmora::photokit_test
