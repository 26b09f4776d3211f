// Adding a file through the library writer's import and through the framework's creation request records the same
// facts of the file: both read it with the one metadata reader and set what it says the same way.
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/MediaMetadata.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

// The originals of every fixture library that the library takes and can read, copied into `into`.
QStringList fixtureOriginals(const QTemporaryDir &into)
{
  // Copies each fixture library into `into`, walks its originals folders recursively, and keeps
  // only files the metadata reader accepts.
  QStringList files;
  const QStringList libraries = QDir(velmora::test::fixturesDir() + QStringLiteral("/libraries"))
                                    .entryList({QStringLiteral("*.photoslibrary"), QStringLiteral("*.photolibrary")},
                                               QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &name : libraries) {
    const QString copy = velmora::test::copyFixtureLibrary(name, into);
    // Both folder names are scanned to cover either library layout; a folder that is absent gives
    // an iterator with no entries.
    for (const QString &folder : {QStringLiteral("/originals"), QStringLiteral("/Masters")}) {
      QDirIterator it(copy + folder, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString file = it.next();
        // Files the reader rejects are dropped, so both ways of adding are given only readable
        // inputs.
        if (photolibrary::readMediaMetadata(file))
          files.append(file);
      }
    }
  }
  // Sorting makes the order the same on every run; the test adds the files in this order to both
  // libraries and pairs the results by index.
  files.sort();
  return files;
}

// The stored facts of an asset that come from its file, as one text: the asset row through the library's reader,
// the attribute rows the reader does not show read directly.
QString factsOf(const QString &libraryPath, const QString &uuid)
{
  auto library = photolibrary::PhotoLibrary::open(libraryPath, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
  EXPECT_OK(library);
  // A library that fails to open gives an empty string, which the test's non-empty check reports.
  if (!library)
    return {};
  auto assets = (*library)->assets();
  EXPECT_OK(assets);
  QStringList facts;
  // Only the asset with the given uuid adds facts. Optional fields are written as text such as "no
  // zone", so a missing value and a zero do not compare equal.
  for (const photolibrary::AssetRecord &a : assets.value_or(QList<photolibrary::AssetRecord>())) {
    if (a.uuid != uuid)
      continue;
    facts << QString::number(a.kind) << a.originalFilename << a.typeIdentifier << QString::number(a.width)
          << QString::number(a.height) << QString::number(a.duration)
          << (a.dateCreated ? a.dateCreated->toString(Qt::ISODateWithMs) : QStringLiteral("no date"))
          << (a.timeZoneOffset ? QString::number(*a.timeZoneOffset) : QStringLiteral("no zone"))
          << (a.latitude ? QString::number(*a.latitude, 'g', 12) : QStringLiteral("no latitude"))
          << (a.longitude ? QString::number(*a.longitude, 'g', 12) : QStringLiteral("no longitude")) << a.title
          << a.caption << a.keywords.join(QLatin1Char(','));
  }
  sqlite3 *db = nullptr;
  const QByteArray file = QFile::encodeName(libraryPath + QStringLiteral("/database/Photos.sqlite"));
  if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    // The inner join needs an additional-attributes row. The left join keeps the row when there
    // are no extended attributes; those NULL columns read as empty strings.
    const char *sql = "SELECT b.ZDATECREATEDSOURCE, b.ZEXIFTIMESTAMPSTRING, e.ZCAMERAMAKE, e.ZCAMERAMODEL, "
                      "e.ZFLASHFIRED FROM ZASSET a JOIN ZADDITIONALASSETATTRIBUTES b ON b.ZASSET = a.Z_PK "
                      "LEFT JOIN ZEXTENDEDATTRIBUTES e ON e.ZASSET = a.Z_PK WHERE a.ZUUID = ?";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      const QByteArray id = uuid.toUtf8();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on `id`
      // staying alive.
      sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(statement) == SQLITE_ROW)
        for (int i = 0; i < 5; ++i)
          facts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
    }
    sqlite3_finalize(statement);
  }
  // The handle is closed even when the open failed, because SQLite can still hand back a handle
  // then; closing a null handle does nothing.
  sqlite3_close(db);
  // All facts are joined with '|' into one string, so one comparison covers every field, for
  // example "1|a.jpg|…|Canon|…".
  return facts.join(QLatin1Char('|'));
}

TEST(MediaFacts, ImportAndCreationRequestRecordTheSameFactsOfEveryFixtureOriginal)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir fixtures;
  QTemporaryDir libraries;
  ASSERT_TRUE(fixtures.isValid() && libraries.isValid());
  const QStringList files = fixtureOriginals(fixtures);
  ASSERT_FALSE(files.isEmpty());
  // Two empty libraries, one for each way of adding the same files.
  const QString imported = makeLibrary(libraries.path(), QStringLiteral("Imported"));
  const QString created = makeLibrary(libraries.path(), QStringLiteral("Created"));

  QStringList importedIds;
  {
    // The scope closes the writer's library before factsOf opens it again read-only.
    auto library = photolibrary::PhotoLibrary::open(imported, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(library);
    photolibrary::LibraryWriter writer(**library);
    for (const QString &file : files) {
      auto uuid = writer.importFile(file);
      ASSERT_OK(uuid) << qPrintable(file);
      importedIds.append(*uuid);
    }
  }
  QStringList createdIds;
  {
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(created);
    ASSERT_FALSE(library->unavailabilityReason().has_value());
    ASSERT_OK(library->performChangesAndWait([&] {
      for (const QString &file : files) {
        auto read = photolibrary::readMediaMetadata(file);
        auto request = PHAssetCreationRequest::creationRequestForAsset();
        // The resource type follows the reader's video flag, as the import does.
        request->addResourceWithType(read && read->isVideo ? PHAssetResourceTypeVideo : PHAssetResourceTypePhoto, file);
        // Only the part before the first '/' is kept, so "ABC/L0/001" becomes "ABC", the uuid that
        // factsOf matches on.
        createdIds.append(request->placeholderForCreatedAsset()->localIdentifier().section(QLatin1Char('/'), 0, 0));
      }
    }));
  }

  // Entry i of both lists comes from files[i], so the two lists pair by index.
  ASSERT_EQ(importedIds.size(), createdIds.size());
  for (qsizetype i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(qPrintable(files[i]));
    const QString facts = factsOf(imported, importedIds[i]);
    EXPECT_FALSE(facts.isEmpty());
    EXPECT_EQ(facts, factsOf(created, createdIds[i]));
  }
}

} // namespace
