/*
 * Tests the cache folders that hold store files. KLCacheDirectory::atURL opens a folder given a
 * set of store names in use, and it removes entries that do not match those names, ignoring case.
 * It then hands out unique, sanitised store names, finds existing stores by name, and removes
 * stores without ever reaching outside its folder. The last test uses the process-wide
 * KLLibraryDataCacheRegistry. Caches can be handed out from any thread at any time, but unused
 * folders are cleaned only after the known library identifiers have been registered.
 */
#include "appfoundation/library/KLCacheDirectory.h"

#include "foundation/files/RLSystemFunctions.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;

namespace {

void touch(const QString &path)
{
  QFile file(path);
  // Opening for writing creates the empty file; the result is not checked, so a failure shows up
  // only in later assertions.
  file.open(QIODevice::WriteOnly);
}

QStringList entries(const QString &folder)
{
  // Entries are sorted by name so that comparisons with a fixed list do not depend on directory
  // order.
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(KLCacheDirectoryTest, CleaningKeepsTheStoresInUseWhateverTheirCase)
{
  QTemporaryDir dir;
  for (const char *name : {"A.db", "b.db", "old"})
    touch(dir.path() + QLatin1Char('/') + QLatin1String(name));
  // "a.db" and "B.DB" match "A.db" and "b.db" only when case is ignored. Both stay, and "old",
  // which matches nothing, is removed.
  auto directory = KLCacheDirectory::atURL(QUrl::fromLocalFile(dir.path()),
                                           QSet<QString>{QStringLiteral("a.db"), QStringLiteral("B.DB")}, true);
  EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("A.db"), QStringLiteral("b.db")}));
  // On a case-sensitive volume the store is the entry as it is written.
  EXPECT_EQ(directory->existingStoreURLWithName(QStringLiteral("A.DB"))->toLocalFile(),
            dir.path() + QStringLiteral("/A.db"));

  touch(dir.path() + QStringLiteral("/kept"));
  // Passing no name set, instead of an empty set, means every existing entry counts as in use.
  KLCacheDirectory::atURL(QUrl::fromLocalFile(dir.path()), std::nullopt, true);
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/kept"))) << "without names everything present is in use";
}

TEST(KLCacheDirectoryTest, NewStoresAreUniqueAndSafelyNamed)
{
  QTemporaryDir dir;
  auto directory =
      KLCacheDirectory::atURL(QUrl::fromLocalFile(dir.path() + QStringLiteral("/stores")), QSet<QString>(), true);
  // A refused name is turned into the marker "(refused)", so each case fits on one EXPECT line.
  auto name = [&](const std::optional<QString> &base) {
    const std::optional<QUrl> url = directory->newStoreURLWithName(base);
    return url ? url->fileName() : QStringLiteral("(refused)");
  };
  EXPECT_EQ(name(QStringLiteral("Index.db")), QStringLiteral("Index.db"));
  // "index.DB" clashes with "Index.db" when case is ignored, so it gets the number 2 before its
  // own extension.
  EXPECT_EQ(name(QStringLiteral("index.DB")), QStringLiteral("index 2.DB"));
  EXPECT_EQ(name(QStringLiteral("Tree")), QStringLiteral("Tree"));
  EXPECT_EQ(name(QStringLiteral("Tree")), QStringLiteral("Tree 2"));
  // A slash would make a subfolder, so it is replaced by a colon.
  EXPECT_EQ(name(QStringLiteral("a/b")), QStringLiteral("a:b"));
  EXPECT_EQ(name(QStringLiteral("..")), QStringLiteral("(refused)"));
  EXPECT_EQ(name(QStringLiteral(".")), QStringLiteral("(refused)"));
  // With no name given, a generated 36-character name is used.
  EXPECT_EQ(name(std::nullopt).size(), 36);
  // The "stores" folder did not exist before; making the first store URL created it.
  EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/stores")).exists());

  touch(dir.path() + QStringLiteral("/stores/ondisk"));
  // A file made on disk without going through newStoreURLWithName is not known as a store.
  EXPECT_FALSE(directory->existingStoreURLWithName(QStringLiteral("ondisk")).has_value());
  EXPECT_FALSE(directory->existingStoreURLWithName(QStringLiteral("..")).has_value());
  // The earlier "Tree" is found by an all-capitals name.
  EXPECT_TRUE(directory->existingStoreURLWithName(QStringLiteral("TREE")).has_value());

  // Nothing outside the folder, nor the folder itself, is ever removed.
  touch(dir.path() + QStringLiteral("/outside"));
  directory->removeStoreAtURL(QUrl::fromLocalFile(dir.path() + QStringLiteral("/outside")));
  directory->removeStoreAtURL(QUrl::fromLocalFile(dir.path() + QStringLiteral("/stores")));
  // This path resolves to the parent folder, so it is refused just like the two calls before it.
  directory->removeStoreAtURL(QUrl::fromLocalFile(dir.path() + QStringLiteral("/stores/..")));
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/outside")));
  EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/stores")).exists());
  QDir().mkpath(dir.path() + QStringLiteral("/stores/Tree/inner"));
  // A store may be a folder with contents; removing it deletes the whole tree and drops its name
  // from the used names.
  directory->removeStoreAtURL(directory->existingStoreURLWithName(QStringLiteral("Tree")).value());
  EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/stores/Tree")));
  EXPECT_FALSE(directory->usedStoreNames().contains(QStringLiteral("tree")));
  directory->removeAllStores();
  EXPECT_TRUE(directory->usedStoreNames().isEmpty());
}

// Uses the process's one registry: nothing is cleaned before the libraries are registered, then only the folders of
// libraries no longer known (and not handed out meanwhile) go.
TEST(KLLibraryDataCacheRegistryTest, CleansOnlyAfterRegistration)
{
  // This folder sits in the real cache directory, not a temporary one, so the entries made here
  // persist across test runs.
  const QString folder = RLCacheDirectory() + QStringLiteral("/Library Data Cache");
  for (const char *name : {"KNOWN-ID", "FORGOTTEN", "USED-EARLY"})
    QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(name));
  KLLibraryDataCacheRegistry &registry = KLLibraryDataCacheRegistry::shared();
  // Running the main loop for a while lets any cleanup already queued get its chance to run; none
  // should happen yet.
  test::pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_EQ(entries(folder).size(), 3) << "not registered yet: everything stays";

  std::shared_ptr<KLLibraryDataCache> fromThreads[2];
  // Two threads ask for the same identifier at the same time, and both must get the same shared
  // cache object.
  std::thread other([&] { fromThreads[0] = registry.libraryCacheForLibraryIdentifier(QStringLiteral("USED-EARLY")); });
  fromThreads[1] = registry.libraryCacheForLibraryIdentifier(QStringLiteral("USED-EARLY"));
  other.join();
  EXPECT_EQ(fromThreads[0], fromThreads[1]);
  EXPECT_EQ(fromThreads[1]->url().toLocalFile(), folder + QStringLiteral("/USED-EARLY"));
  EXPECT_TRUE(fromThreads[1]->libraryIndexURL().toLocalFile().endsWith(QStringLiteral("/USED-EARLY/Index.db")));

  KLLibraryDataCacheRegistry::registerLibraryIdentifiers({QStringLiteral("KNOWN-ID")});
  // Cleaning runs in the background after registration, so the test polls until the forgotten
  // folder is gone.
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(folder + QStringLiteral("/FORGOTTEN")); }));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/KNOWN-ID")));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/USED-EARLY"))) << "handed out before registration";
  EXPECT_EQ(registry.libraryCacheForLibraryIdentifier(QStringLiteral("KNOWN-ID"))->url().toLocalFile(),
            folder + QStringLiteral("/KNOWN-ID"));
  // An identifier with no folder yet still gets a cache, named after the identifier.
  const auto fresh = registry.libraryCacheForLibraryIdentifier(QStringLiteral("NEW-ID"));
  EXPECT_EQ(fresh->url().fileName(), QStringLiteral("NEW-ID"));
  // ".." as an identifier would leave the cache folder, so it is refused.
  EXPECT_FALSE(registry.libraryCacheForLibraryIdentifier(QStringLiteral("..")));
}

} // namespace
