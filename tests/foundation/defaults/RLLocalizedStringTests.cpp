#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/runtime/RLPropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

using namespace velmora;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

// A bundle with English and German tables, a damaged French one, and a loctable.
class LocalizedStrings : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    writeFile(root + "/Info.plist",
              RLPropertyList::dataFromValue(QVariantMap{{"CFBundleIdentifier", QString("com.example.test")},
                                                        {"CFBundleName", QString("Test")},
                                                        {"CFBundleDevelopmentRegion", QString("en")}},
                                            RLPropertyListFormat::XML)
                  .value());
    writeFile(root + "/en.lproj/Localizable.strings", "\"199\" = \"Replaced %@\";\n"
                                                      "\"greeting\" = \"Hello %@\";\n"
                                                      "\"bad\" = \"Count %d\";\n"
                                                      "\"only-en\" = \"English only\";\n");
    writeFile(root + "/de.lproj/Localizable.strings", "\"greeting\" = \"Hallo %@\";\n");
    writeFile(root + "/de.lproj/Other.strings", "\"k\" = \"Anderes\";\n");
    writeFile(root + "/fr.lproj/Localizable.strings", "\"greeting\" = \"Bonjour %@\"\n"); // missing ;
    writeFile(root + "/Names.loctable",
              RLPropertyList::dataFromValue(QVariantMap{{"it", QVariantMap{{"app", QString("Foto")}}}},
                                            RLPropertyListFormat::Binary)
                  .value());
    bundle = std::make_shared<RLBundle>(root);
    // The lookups below follow the user's languages: make them English whatever the machine says.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { QLocale::setDefault(saved); }
  QLocale saved;

  QTemporaryDir dir;
  std::shared_ptr<RLBundle> bundle;
};

} // namespace

TEST_F(LocalizedStrings, LooksUpByKeyOrIdentifierWithFallbacks)
{
  // Identifier 330 has no entry: the default text is the format.
  EXPECT_EQ(RLLocalizedStringWithIDInBundle(330, bundle, "Apple event failed with error code %d (%@)", -1708, "x"),
            "Apple event failed with error code -1708 (x)");
  // A translation under "199" replaces the default text entirely.
  EXPECT_EQ(RLLocalizedStringWithIDInBundle(199, bundle, "Default %@", "value"), "Replaced value");
  EXPECT_EQ(RLLocalizedStringFromTableInBundle("missing %@", "", bundle, "", "key"), "missing key");
  EXPECT_EQ(RLLocalizedStringWithDefaultValueInBundle("only-en", bundle, "fallback"), "English only");
}

namespace {
std::shared_ptr<RLBundle> g_ownBundle;
struct OwnTexts
{
  static std::shared_ptr<RLBundle> localizedStringBundle() { return g_ownBundle; }
};
} // namespace

TEST_F(LocalizedStrings, TypesFindTheirTextsInTheirOwnBundle)
{
  g_ownBundle = bundle;
  EXPECT_EQ(RLLocalizedStringWithArgsInMyBundle<OwnTexts>("greeting", {}, {}, {QString("you")}), "Hello you");
  // Without a bundle of its own a type uses the main bundle, where the key is missing: the key is the format.
  EXPECT_EQ(RLLocalizedStringWithArgsInMyBundle<int>("greeting %@", {}, {}, {QString("you")}), "greeting you");
  g_ownBundle.reset();
}

TEST_F(LocalizedStrings, EmptyOrAbsentDefaultsAreReturnedWithoutLookup)
{
  EXPECT_EQ(RLLocalizedStringWithDefaultValueInBundle("greeting", bundle, QString("")), QString(""));
  EXPECT_TRUE(RLLocalizedStringWithDefaultValueInBundle("greeting", bundle, QString()).isNull());
}

TEST_F(LocalizedStrings, TranslationThatMismatchesTheArgumentsFallsBack)
{
  // The table says %d, the caller passes a text: the default text is used, never printf.
  EXPECT_EQ(RLLocalizedStringWithDefaultValueInBundle("bad", bundle, "Count %@", "many"), "Count many");
  // When even the default disagrees, conversions that cannot be filled stay as written.
  EXPECT_EQ(RLLocalizedStringWithDefaultValueInBundle("bad", bundle, "Count %d", "many"), "Count %d");
}

TEST_F(LocalizedStrings, ExplicitLanguageLookupHasNoFallback)
{
  EXPECT_EQ(bundle->rl_localizedStringForKey("k", "Other", QStringList{"de-AT"}), QString("Anderes"));
  EXPECT_EQ(bundle->rl_localizedStringForKey("greeting", "Localizable", QStringList{"de"}), QString("Hallo %@"));
  EXPECT_FALSE(bundle->rl_localizedStringForKey("only-en", "Localizable", QStringList{"de"}).has_value());
  // No matching localisation, no loctable for the table: absent.
  EXPECT_FALSE(bundle->rl_localizedStringForKey("k", "Other", QStringList{"ja"}).has_value());
  // A damaged table is a miss, not a crash.
  EXPECT_FALSE(bundle->rl_localizedStringForKey("greeting", "Localizable", QStringList{"fr"}).has_value());
  // The loctable serves a language without a strings file; a missing key there is absent.
  EXPECT_EQ(bundle->rl_localizedStringForKey("app", "Names", QStringList{"it"}), QString("Foto"));
  EXPECT_FALSE(bundle->rl_localizedStringForKey("nope", "Names", QStringList{"it"}).has_value());
}

TEST_F(LocalizedStrings, BundleRefusesResourceNamesThatLeaveItsFolder)
{
  writeFile(dir.path() + "/Defaults.plist", "<plist><dict/></plist>");
  EXPECT_EQ(bundle->pathForResource("Defaults", "plist"), dir.path() + "/Defaults.plist");
  EXPECT_TRUE(bundle->pathForResource("../Defaults", "plist").isEmpty());
  EXPECT_TRUE(bundle->pathForResource("Defaults", "plist", "..").isEmpty());
  EXPECT_EQ(bundle->localizations(), (QStringList{"de", "en", "fr"}));
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.test");
}
