/*
 * Checks that a keyword fetch over a view that never stops yielding rows fails within the
 * connection's statement time limit, for both a read-only and a read-write open. The failure must
 * come back as the fetch result's error, wrapping a timed-out SQLite error. Other tables of the
 * same library must still read.
 */
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace velmora;
using namespace std::chrono_literals;

// A library whose keyword table is a view that never ends: the stand-in's fetch stops at the connection's time
// bound, as the format layer's reading does, and says why.
TEST(PhotosFetchTimeBound, AFetchOverAnEndlessViewFailsWithinTheBound)
{
  QTemporaryDir dir;
  const QString path = photos_test::makeLibrary(dir.path(), QStringLiteral("Endless"));
  // The recursive CTE has no stopping condition, so reading the view yields rows without end; it
  // supplies the columns the keyword fetch reads, so only time can stop it.
  ASSERT_TRUE(photolibrary::test::runSql(
      path + QStringLiteral("/database/Photos.sqlite"),
      QStringLiteral("DROP TABLE ZKEYWORD; CREATE VIEW ZKEYWORD AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
                     "x + 1 FROM n) SELECT x AS Z_PK, 47 AS Z_ENT, 1 AS Z_OPT, 'u' AS ZUUID, 't' AS ZTITLE, NULL AS "
                     "ZSHORTCUT FROM n")));
  // The limit is a process-wide default, so it is saved here and put back at the end for the tests
  // that run later.
  const auto limit = RLSqliteDatabase::defaultStatementTimeLimit();
  RLSqliteDatabase::setDefaultStatementTimeLimit(300ms);
  // The same endless view is fetched once through each open mode.
  for (const bool readOnly : {true, false}) {
    PHPhotoLibrary::OpenOptions options;
    options.readOnly = readOnly;
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, options);
    const auto started = std::chrono::steady_clock::now();
    const auto keywords = PHKeyword::fetchKeywordsWithOptions(PHFetchOptions(library));
    // Ten seconds is far above the 300 ms bound, so a slow machine still passes, while a fetch
    // that ignored the bound would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto error = keywords.fetchError();
    ASSERT_TRUE(error) << (readOnly ? "read-only" : "read-write");
    // On a mismatch, the long description of the wrapping error is printed to show the whole
    // chain.
    const RLError underlying = error->underlyingError();
    EXPECT_EQ(underlying.domain(), RLSQLiteErrorDomain) << qPrintable(error->longDescription());
    EXPECT_EQ(underlying.code(), RLSQLiteErrorTimedOut) << qPrintable(error->longDescription());
    EXPECT_TRUE(underlying.localizedDescription().contains(QStringLiteral("did not answer")));
    // The other tables still read.
    EXPECT_FALSE(PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                  PHAssetCollectionSubtypeAny, PHFetchOptions(library))
                     .fetchError());
  }
  RLSqliteDatabase::setDefaultStatementTimeLimit(limit);
}
