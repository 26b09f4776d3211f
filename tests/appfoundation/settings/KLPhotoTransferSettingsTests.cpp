/*
 * Exercises KLPhotoTransferSettings on its own and with RLUserDefaults. It covers the defaults and
 * their description, saving under an autosave name and restoring, the one-time import mode reset,
 * per-key fallback for bad stored values, setter range checks, copies, observers, and
 * KLDuplicateMetadataSettings. The fixture gives each test a private defaults store in a temporary
 * folder. It also pins the default locale to en_US, because descriptions are compared as English
 * text. Tests that load stored state first write a dictionary with setObjectForKey, then construct
 * settings under that key.
 */
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "tests/appfoundation/Printers.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;

namespace {

class TransferSettings : public ::testing::Test
{
protected:
  QTemporaryDir folder;
  // The store lives in the temporary folder, so nothing written here outlives the fixture.
  RLUserDefaults defaults{QStringLiteral("com.brindlecote.Velmora.tests"), folder.path()};
  // This is captured when the fixture is built, before SetUp changes the default, so TearDown puts
  // back the locale that was in force before the test.
  QLocale previousLocale;
  void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  void TearDown() override { QLocale::setDefault(previousLocale); }

  // Reads back the raw dictionary saved under an autosave name. A missing or non-map entry gives
  // an empty map.
  QVariantMap stored(const QString &name) { return defaults.objectForKey(name).toMap(); }
};

// The description of freshly built settings, reused wherever a test expects full defaults back.
const QString kDefaultDescription = QStringLiteral(
    "copy attributes date, description, favorite, keywords, places, name, download from iCloud, copy Live Photo "
    "videos, copy both original and edited, copy all burst photos, partial import for incomplete items");

} // namespace

TEST_F(TransferSettings, DefaultsAndTheirDescription)
{
  KLPhotoTransferSettings settings(&defaults);
  EXPECT_EQ(settings.importMode(), KLImportModeOriginalsAndEdits);
  EXPECT_EQ(settings.incompleteAssetCopyMode(), KLIncompleteAssetCopyModePartialImport);
  EXPECT_EQ(settings.duplicateMetadataSettings(), KLDuplicateMetadataSettings());
  // The generation starts at 1 and rises by one for each accepted change.
  EXPECT_EQ(settings.changeGeneration(), 1);
  EXPECT_EQ(settings.description(), kDefaultDescription);

  // Pointers to member setters let one loop turn off all six attribute switches.
  for (auto setter : {&KLPhotoTransferSettings::setCopyDate, &KLPhotoTransferSettings::setCopyDescription,
                      &KLPhotoTransferSettings::setCopyFavorite, &KLPhotoTransferSettings::setCopyKeywords,
                      &KLPhotoTransferSettings::setCopyPlaces, &KLPhotoTransferSettings::setCopyName})
    (settings.*setter)(false);
  // These four calls plus the six above make ten changes, which is why the generation check below
  // expects 1 + 10 = 11.
  settings.setEliminateDuplicates(true);
  settings.setCombineAlbumContents(true);
  settings.setShowPreviewBeforeCopying(true);
  settings.setIsNetworkAccessAllowed(false);
  // With every attribute off, the list after "copy attributes" is empty. Turning network access
  // off drops "download from iCloud", and eliminate duplicates appends the duplicate criteria's
  // own description.
  EXPECT_EQ(settings.description(),
            "copy attributes , copy Live Photo videos, combine album contents, show preview, eliminate duplicates (no "
            "metadata matching), copy both original and edited, copy all burst photos, partial import for incomplete "
            "items");

  // Without an autosave name the defaults are never touched, but every change is counted.
  EXPECT_EQ(settings.changeGeneration(), 11);
  EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());
}

TEST_F(TransferSettings, SavedUnderTheAutosaveNameAndRestored)
{
  {
    // This instance lives in its own scope, so it is destroyed before the store is read back.
    KLPhotoTransferSettings settings(QStringLiteral("CopyPhotos"), &defaults);
    EXPECT_EQ(settings.importMode(), KLImportModeOriginalsAndEdits) << "nothing stored yet: the defaults";
    settings.setImportMode(KLImportModeUneditedOriginals);
    settings.setCopyPlaces(false);
    settings.setBurstCopyMode(KLBurstCopyModeSelected);
    // The first four fields are filename match, prefix only, character count and date match.
    settings.setDuplicateMetadataSettings({true, true, 5, false, true, true, false});
    settings.setAlbumHandling({KLPhotoTransferSettings::AlbumHandling::createAlbumLocation,
                               KLCreateAlbumLocation{QStringLiteral("F1"), 2, QStringLiteral("Trips")}});
    settings.setDestinationAlbumUuid(QStringLiteral("A1"));
  }
  const QVariantMap saved = stored("CopyPhotos");
  // The saved entry names the class and keeps the properties and the duplicate criteria as
  // separate nested maps.
  EXPECT_EQ(saved.value("class"), "VelmoraFoundation.KLPhotoTransferSettings");
  const QVariantMap properties = saved.value("properties").toMap();
  // There are nineteen persisted properties. importMode is stored as its number, and unedited
  // originals is 1.
  EXPECT_EQ(properties.size(), 19);
  EXPECT_EQ(properties.value("importMode"), qint64(1));
  // combineAlbumContents stays false because the album handling set was a create location, not
  // mergeChildren.
  EXPECT_EQ(properties.value("combineAlbumContents"), false);
  EXPECT_FALSE(properties.contains("destinationAlbumUuid"));
  EXPECT_EQ(saved.value("duplicateMetadataSettings").toMap().value("filenameCharacterCount"), qint64(5));

  KLPhotoTransferSettings restored(QStringLiteral("CopyPhotos"), &defaults);
  EXPECT_EQ(restored.importMode(), KLImportModeUneditedOriginals);
  EXPECT_FALSE(restored.copyPlaces());
  EXPECT_EQ(restored.burstCopyMode(), KLBurstCopyModeSelected);
  EXPECT_EQ(restored.duplicateMetadataSettings(),
            (KLDuplicateMetadataSettings{true, true, 5, false, true, true, false}));
  // The restored album handling is the default, so the folder, index and name given earlier are
  // dropped.
  EXPECT_EQ(restored.albumHandling(), KLPhotoTransferSettings::AlbumHandling()) << "the album location is not kept";
  EXPECT_FALSE(restored.destinationAlbumUuid().has_value());
  EXPECT_EQ(restored.autosaveName(), "CopyPhotos");
}

TEST_F(TransferSettings, TheOneTimeImportModeResetIsAppliedAndSaved)
{
  // This entry lacks the catalinaImportModeReset flag and stores importMode 1.
  ASSERT_TRUE(defaults.setObjectForKey(
      "Old", QVariantMap{{"class", "VelmoraFoundation.KLPhotoTransferSettings"},
                         {"properties", QVariantMap{{"importMode", qint64(1)}, {"copyName", false}}}}));
  int saves = 0;
  // Counting notifications for this key shows how many times construction writes back to the
  // store.
  RLObservationToken token = defaults.addObserver("Old", [&](const QString &, const QVariant &) { ++saves; });
  KLPhotoTransferSettings old(QStringLiteral("Old"), &defaults);
  // The token is cancelled straight after construction, so only writes made while restoring are
  // counted.
  token.cancel();
  // Without the flag, a stored importMode of 1 is replaced by originals and edits (2). Other
  // stored keys, such as copyName, are kept.
  EXPECT_EQ(old.importMode(), KLImportModeOriginalsAndEdits);
  EXPECT_FALSE(old.copyName());
  EXPECT_EQ(saves, 1) << "one save after the restore";
  const QVariantMap properties = stored("Old").value("properties").toMap();
  EXPECT_EQ(properties.value("importMode"), qint64(2)) << "the reset is saved, so it is not lost";
  EXPECT_EQ(properties.value("catalinaImportModeReset"), true);

  // Once reset, the stored mode is kept.
  old.setImportMode(KLImportModeUneditedOriginals);
  // The setter's change is already in the store while old is still alive, so a second instance
  // reads it back.
  EXPECT_EQ(KLPhotoTransferSettings(QStringLiteral("Old"), &defaults).importMode(), KLImportModeUneditedOriginals);

  // An entry with no class key is still read. It gets the same reset because it also lacks the
  // flag.
  ASSERT_TRUE(defaults.setObjectForKey(
      "Merged", QVariantMap{{"properties", QVariantMap{{"importMode", qint64(1)}, {"combineAlbumContents", true}}}}));
  KLPhotoTransferSettings merged(QStringLiteral("Merged"), &defaults);
  EXPECT_EQ(merged.importMode(), KLImportModeOriginalsAndEdits);
  EXPECT_TRUE(merged.combineAlbumContents());
  // A stored combineAlbumContents of true comes back as album handling mergeChildren.
  EXPECT_EQ(merged.albumHandling().kind, KLPhotoTransferSettings::AlbumHandling::mergeChildren);
  EXPECT_EQ(merged.duplicateMetadataSettings(), KLDuplicateMetadataSettings()) << "no criteria stored: defaults";
}

TEST_F(TransferSettings, AHandEditedEntryRestoresDefaultsForItsBadKeysOnly)
{
  // The flag is set here, so the import mode reset cannot hide the range check on importMode.
  ASSERT_TRUE(defaults.setObjectForKey(
      "Edited",
      QVariantMap{{"properties", QVariantMap{{"catalinaImportModeReset", true},
                                             {"autosaveName", "Elsewhere"},    // not a persisted key
                                             {"destinationAlbumUuid", "X"},    // not a persisted key
                                             {"nonsense", qint64(3)},          // unknown
                                             {"copyPlaces", "no"},             // wrong kind
                                             {"importMode", qint64(7)},        // out of range
                                             {"burstCopyMode", qint64(-1)},    // out of range
                                             {"incompleteAssetCopyMode", 0.5}, // wrong kind
                                             {"copyKeywords", false},          // good
                                             {"performMove", true}}},          // good
                  {"duplicateMetadataSettings", QVariantMap{{"dateMatch", true}, {"filenameCharacterCount", "8"}}}}));
  // Each bad key falls back to its own default, and the good keys beside it are kept.
  KLPhotoTransferSettings edited(QStringLiteral("Edited"), &defaults);
  // The autosave name comes from the constructor, not from the stored properties.
  EXPECT_EQ(edited.autosaveName(), "Edited");
  EXPECT_FALSE(edited.destinationAlbumUuid().has_value());
  EXPECT_TRUE(edited.copyPlaces());
  EXPECT_EQ(edited.importMode(), KLImportModeOriginalsAndEdits);
  EXPECT_EQ(edited.burstCopyMode(), KLBurstCopyModeAll);
  EXPECT_EQ(edited.incompleteAssetCopyMode(), KLIncompleteAssetCopyModePartialImport);
  EXPECT_FALSE(edited.copyKeywords());
  EXPECT_TRUE(edited.performMove());
  EXPECT_TRUE(edited.duplicateMetadataSettings().dateMatch);
  EXPECT_EQ(edited.duplicateMetadataSettings().filenameCharacterCount, 8);
  // By key, values outside the range are refused too.
  EXPECT_FALSE(edited.setValueForKey(QStringLiteral("importMode"), qint64(9)));
  EXPECT_TRUE(edited.setValueForKey(QStringLiteral("importMode"), qint64(0)));
  EXPECT_EQ(edited.importMode(), KLImportModeEditedVersions);
  // Not a dictionary at all: the defaults.
  ASSERT_TRUE(defaults.setObjectForKey("Broken", QStringLiteral("garbage")));
  // A plain string under the key gives wholly default settings.
  EXPECT_EQ(KLPhotoTransferSettings(QStringLiteral("Broken"), &defaults).description(), kDefaultDescription);
}

// A stored count outside its range reads as the default; setters refuse values outside their ranges.
TEST_F(TransferSettings, StoredAndSetValuesAreRangeChecked)
{
  // Each pair is a stored count and the count read back. Anything outside 0 to 255, including 2^40
  // and the qint64 minimum, reads as the default 8.
  const std::pair<qint64, qint64> storedToRead[] = {
      {-1, 8}, {256, 8}, {qint64(1) << 40, 8}, {std::numeric_limits<qint64>::min(), 8}, {0, 0}, {255, 255}, {12, 12}};
  for (const auto &[stored, read] : storedToRead) {
    // The flag keeps the import mode reset out of the way. filenameMatch shows that a bad count
    // resets only that one field.
    ASSERT_TRUE(defaults.setObjectForKey(
        "Counted", QVariantMap{{"properties", QVariantMap{{"catalinaImportModeReset", true}}},
                               {"duplicateMetadataSettings",
                                QVariantMap{{"filenameMatch", true}, {"filenameCharacterCount", stored}}}}));
    KLPhotoTransferSettings settings(QStringLiteral("Counted"), &defaults);
    EXPECT_EQ(settings.duplicateMetadataSettings().filenameCharacterCount, read) << stored;
    EXPECT_TRUE(settings.duplicateMetadataSettings().filenameMatch) << stored;
  }

  KLPhotoTransferSettings settings(&defaults);
  const qint64 generation = settings.changeGeneration();
  // Each value cast in here lies outside its enum's range, and the setter refuses it.
  settings.setImportMode(KLImportMode(7));
  settings.setBurstCopyMode(KLBurstCopyMode(-1));
  settings.setIncompleteAssetCopyMode(KLIncompleteAssetCopyMode(2));
  KLDuplicateMetadataSettings criteria;
  criteria.filenameOnlyMatchPrefix = true;
  // Both counts lie just outside 0 to 255, so each whole criteria value is refused, including its
  // prefix flag.
  for (const qint64 count : {qint64(-1), qint64(256)}) {
    criteria.filenameCharacterCount = count;
    settings.setDuplicateMetadataSettings(criteria);
  }
  EXPECT_EQ(settings.importMode(), KLImportModeOriginalsAndEdits);
  EXPECT_EQ(settings.burstCopyMode(), KLBurstCopyModeAll);
  EXPECT_EQ(settings.incompleteAssetCopyMode(), KLIncompleteAssetCopyModePartialImport);
  EXPECT_EQ(settings.duplicateMetadataSettings(), KLDuplicateMetadataSettings());
  EXPECT_EQ(settings.changeGeneration(), generation) << "a refused value is no change";
  // 255 is the top of the range and is accepted together with the prefix flag.
  criteria.filenameCharacterCount = 255;
  settings.setDuplicateMetadataSettings(criteria);
  EXPECT_EQ(settings.duplicateMetadataSettings(), criteria);
}

TEST_F(TransferSettings, CopiesAndObservers)
{
  KLPhotoTransferSettings settings(QStringLiteral("Source"), &defaults);
  settings.setDestinationAlbumUuid(QStringLiteral("A1"));
  settings.setCopyDate(false);
  settings.setAlbumHandling({KLPhotoTransferSettings::AlbumHandling::createAlbumLocation,
                             KLCreateAlbumLocation{QStringLiteral("F1"), 1, std::nullopt}});
  // copyOf drops the autosave name, the destination album and the album location, but keeps
  // ordinary settings such as copyDate.
  const auto copy = KLPhotoTransferSettings::copyOf(settings);
  EXPECT_FALSE(copy->autosaveName().has_value());
  EXPECT_FALSE(copy->destinationAlbumUuid().has_value());
  EXPECT_FALSE(copy->copyDate());
  EXPECT_FALSE(copy->albumHandling().location.has_value());
  // Only an upper bound on the copy's generation is checked, not an exact value.
  EXPECT_LT(copy->changeGeneration(), settings.changeGeneration() + 25);

  QStringList descriptions;
  // The observed key is a derived description: changing importMode must announce it once, with the
  // new text.
  auto token =
      settings.observeKeyPath(KLPhotoTransferSettings::kLocalizedImportModeDescription, RLKeyValueObservingOptionNew,
                              [&](RLObservable *, const auto &change) { descriptions << change.newValue.toString(); });
  settings.setImportMode(KLImportModeUneditedOriginals);
  ASSERT_EQ(descriptions.size(), 1);
  EXPECT_TRUE(descriptions[0].startsWith("Only the unedited original of each photo/video"));

  QList<KLDuplicateMetadataSettings> received;
  // observeDuplicateMetadataSettings delivers the current value at once, then each later change.
  auto subscription = settings.observeDuplicateMetadataSettings(
      [&](const KLDuplicateMetadataSettings &criteria) { received << criteria; });
  settings.setDuplicateMetadataSettings({false, false, 8, true, false, false, false});
  ASSERT_EQ(received.size(), 2) << "the current value, then the new one";
  // The fourth field of the initializer is dateMatch, so the second delivery has it set.
  EXPECT_TRUE(received[1].dateMatch);

  bool combineAnnounced = false;
  // combineAlbumContents follows the album handling, so setting mergeChildren must announce it.
  auto combine = settings.observeKeyPath("combineAlbumContents", RLKeyValueObservingOptionNew,
                                         [&](RLObservable *, const auto &) { combineAnnounced = true; });
  settings.setAlbumHandling({KLPhotoTransferSettings::AlbumHandling::mergeChildren, std::nullopt});
  EXPECT_TRUE(combineAnnounced);
}

TEST(KLDuplicateCriteria, DescriptionsAndRestrictions)
{
  // This test has no fixture, so it saves and restores the default locale itself.
  const QLocale previous;
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  KLDuplicateMetadataSettings onlySize;
  onlySize.fileSizeMatch = true;
  // File size alone counts as no restriction and is described as no metadata matching.
  EXPECT_FALSE(onlySize.hasRestrictions());
  EXPECT_EQ(onlySize.description(), "no metadata matching");
  KLDuplicateMetadataSettings prefix;
  prefix.filenameMatch = true;
  prefix.filenameOnlyMatchPrefix = true;
  EXPECT_TRUE(prefix.hasRestrictions());
  // The prefix option adds the character count to the text, here the default 8.
  EXPECT_EQ(prefix.description(), "match filename and first 8 characters");
  KLDuplicateMetadataSettings all{true, false, 8, true, true, true, true};
  EXPECT_EQ(all.description(), "match filename, match date, match format, match file size, and match dimensions");
  EXPECT_EQ(KLDuplicateMetadataSettings::fromDictionary(all.dictionaryRepresentation()), all);
  // A number where a bool is expected gives wholly default criteria, not a partial read.
  EXPECT_EQ(KLDuplicateMetadataSettings::fromDictionary({{"dateMatch", qint64(1)}}), KLDuplicateMetadataSettings())
      << "a value of another kind gives the default";
  QLocale::setDefault(previous);
}
