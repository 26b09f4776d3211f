/*
 * Checks how KLTransferStats keeps counts per key and turns them into text. Counts are built with
 * incrementCount, setCount and addCounts, and read back through count and allKeys. A formatting
 * dictionary maps "<key>-zero", "-singular" and "-plural" entries, plus confirmation and
 * search-hint entries, to printf-style texts. The message methods choose among these texts by
 * count and join one line per key. A freshly made object already carries a default table.
 */
#include "librarystore/tracker/KLTransferStats.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Gives photosImported all three count forms, errorsLogged only a plural and a search hint, and
// photosMovedToTrash only confirmation forms, so each assertion can reach one form or one absence.
void setTable(KLTransferStats &stats)
{
  stats.setFormattingDictionary({
      {"photosImported-zero", "No photos imported"},
      {"photosImported-singular", "%ld photo imported"},
      {"photosImported-plural", "%ld photos imported"},
      {"errorsLogged-plural", "%ld errors logged"},
      {"errorsLogged-searchHint", "See the log"},
      {"photosMovedToTrash-confirmation-singular", "%ld photo will be trashed"},
      {"photosMovedToTrash-confirmation-plural", "%ld photos will be trashed"},
  });
}

} // namespace

TEST(KLTransferStatsTests, CountingMergingAndZeroEntries)
{
  KLTransferStats stats;
  stats.incrementCount(KLTransferStatKeyPhotosImported);
  stats.incrementCount(KLTransferStatKeyPhotosImported, 2);
  stats.incrementCount(KLTransferStatKeyAlbumsCopied, 0); // an entry of 0
  EXPECT_EQ(stats.count(KLTransferStatKeyPhotosImported), 3);
  EXPECT_EQ(stats.allKeys(), QList<QString>({"photosImported", "albumsCopied"}));

  // Setting a count to 0 removes the key altogether, unlike incrementing by 0, while a negative
  // count still makes an entry.
  stats.setCount(KLTransferStatKeyAlbumsCopied, 0);
  stats.setCount(KLTransferStatKeyErrorsLogged, -2);
  EXPECT_EQ(stats.allKeys(), QList<QString>({"photosImported", "errorsLogged"}));

  KLTransferStats other;
  other.incrementCount(KLTransferStatKeyPhotosImported, 4);
  // Only the listed keys are merged: photosImported becomes 3 + 4 = 7.
  stats.addCounts(other, QList<QString>{KLTransferStatKeyPhotosImported, KLTransferStatKeyExportsSkipped});
  EXPECT_EQ(stats.count(KLTransferStatKeyPhotosImported), 7);
  EXPECT_TRUE(stats.allKeys().contains(KLTransferStatKeyExportsSkipped)); // neither had it: an entry of 0
  // Merging an object into itself doubles its counts: 7 + 7 = 14.
  stats.addCounts(stats);
  EXPECT_EQ(stats.count(KLTransferStatKeyPhotosImported), 14);
}

TEST(KLTransferStatsTests, FormsByCountAndMessagesInKeyOrder)
{
  KLTransferStats stats;
  setTable(stats);
  // The count picks the form: 0 gives the zero text, 1 the singular, and any other value,
  // including -1, the plural.
  for (const auto &[count, text] : std::vector<std::pair<qint64, QString>>{{0, "No photos imported"},
                                                                           {1, "%ld photo imported"},
                                                                           {2, "%ld photos imported"},
                                                                           {-1, "%ld photos imported"}})
    EXPECT_EQ(stats.localizedFormatString(KLTransferStatKeyPhotosImported, count), text) << count;
  // A key with no texts in the table gives an empty, false result rather than a fallback.
  EXPECT_FALSE(stats.localizedFormatString(KLTransferStatKeyAlbumsCopied, 2));

  stats.incrementCount(KLTransferStatKeyErrorsLogged, 2);
  stats.incrementCount(KLTransferStatKeyAlbumsCopied, 5); // no texts: no line
  stats.incrementCount(KLTransferStatKeyPhotosMovedToTrash, 1);
  // Lines follow the order of the given list and are joined by "\n". The uncounted photosImported
  // still gives its zero form, and albumsCopied, which has no texts, adds nothing.
  EXPECT_EQ(stats.localizedCompletionMessage(QList<QString>{
                KLTransferStatKeyPhotosImported, KLTransferStatKeyAlbumsCopied, KLTransferStatKeyErrorsLogged}),
            "No photos imported\n2 errors logged");
  // With no list, only the errors line appears: albumsCopied has no texts, and photosMovedToTrash
  // has only confirmation texts.
  EXPECT_EQ(stats.localizedCompletionMessage(), "2 errors logged");
  EXPECT_EQ(stats.localizedSearchHintMessage(), "See the log");
  // A count of 1 picks the confirmation singular text, with the count put in.
  EXPECT_EQ(stats.localizedDuplicateActionConfirmationMessage(), "1 photo will be trashed");
}

TEST(KLTransferStatsTests, ATableTextThatDoesNotTakeOneIntegerGivesNoLine)
{
  KLTransferStats stats;
  // "%@ of %@" wants two arguments and "%s" a string, so neither can take the one integer count
  // and each key gives no line. Only the "%ld" text survives.
  stats.setFormattingDictionary({{"photosImported-plural", "%@ of %@ photos imported"},
                                 {"errorsLogged-plural", "%s errors"},
                                 {"exportsSkipped-plural", "%ld exports skipped"}});
  for (const KLTransferStatKey &key :
       {KLTransferStatKeyPhotosImported, KLTransferStatKeyErrorsLogged, KLTransferStatKeyExportsSkipped})
    stats.incrementCount(key, 3);
  EXPECT_EQ(stats.localizedCompletionMessage(), "3 exports skipped");
}

TEST(KLTransferStatsTests, TheShippedTableHasEveryCountForm)
{
  const KLTransferStats stats;
  for (const KLTransferStatKey &key :
       {KLTransferStatKeyPhotosImported, KLTransferStatKeyAlbumsCopied, KLTransferStatKeyDuplicatesSkipped,
        KLTransferStatKeyPhotosImportFailed, KLTransferStatKeyErrorsLogged, KLTransferStatKeyPhotosTransferred,
        KLTransferStatKeyAlbumsTransferred, KLTransferStatKeyMoviesImported, KLTransferStatKeyPhotosExported,
        KLTransferStatKeyVideosExported, KLTransferStatKeyExportsSkipped, KLTransferStatKeyPhotosAddedToNonkeeperAlbum,
        KLTransferStatKeyPhotosMovedToTrash}) {
    // A fresh object per key means the message holds that key's line alone, and its plural form
    // must put the 2 first.
    KLTransferStats one;
    one.incrementCount(key, 2);
    EXPECT_TRUE(one.localizedCompletionMessage().startsWith(QStringLiteral("2 "))) << key.toStdString();
  }
  // The default table is not empty even though no table was ever set.
  EXPECT_FALSE(stats.formattingDictionary().isEmpty());
}
