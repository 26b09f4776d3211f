// The data sources' texts come from the string tables: this library's own from its bundle, the others from the
// application's; a text without a translation shows the English text.
#include "foundation/defaults/RLBundle.h"
#include "librarystore/datasources/KLDataSourceTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

void writeTable(const QString &path, const QByteArray &content)
{
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Makes `bundle` the main bundle for its lifetime.
class MainBundleScope
{
public:
  explicit MainBundleScope(std::shared_ptr<RLBundle> bundle) : m_saved(RLBundle::mainBundle())
  {
    RLBundle::setMainBundle(std::move(bundle));
  }
  ~MainBundleScope() { RLBundle::setMainBundle(m_saved); }

private:
  std::shared_ptr<RLBundle> m_saved;
};

} // namespace

TEST(KLDataSourceTextsTests, TextsAreLookedUpInTheirTablesAndFallBackToEnglish)
{
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid());
  writeTable(resources.filePath(QStringLiteral("VelmoraLibraryStore/en.lproj/Localizable.strings")),
             "\"No photos found\" = \"Nothing to show\";\n\"An error occurred: \" = \"Failed: \";\n"
             "\"A search error occurred (\" = \"Search failed (\";\n");
  // A text of the library's table in the application's table is not the library's text.
  writeTable(resources.filePath(QStringLiteral("en.lproj/Localizable.strings")),
             "\"Sorting…\" = \"Putting in order…\";\n\"Fetching photos…\" = \"wrong table\";\n");
  MainBundleScope scope(std::make_shared<RLBundle>(resources.path()));

  EXPECT_EQ(KLDataSourceTexts::noPhotosFound(), QStringLiteral("Nothing to show"));
  EXPECT_EQ(KLDataSourceTexts::errorOccurred(QStringLiteral("disk full")), QStringLiteral("Failed: disk full"));
  EXPECT_EQ(KLDataSourceTexts::searchErrorOccurred(QStringLiteral("no index")),
            QStringLiteral("Search failed (no index)"));
  EXPECT_EQ(KLDataSourceTexts::sorting(), QStringLiteral("Putting in order…"));
  // Not translated: the English text.
  EXPECT_EQ(KLDataSourceTexts::fetchingPhotos(), QStringLiteral("Fetching photos…"));
  EXPECT_EQ(KLDataSourceTexts::sortByDateCapturedHint(), QStringLiteral("Sort by date captured for fastest display"));
  EXPECT_EQ(KLDataSourceTexts::searchFoundNoMatches(), QStringLiteral("Search found no matches"));
}

// The tables shipped with the application hold every text, so a translation has a key to translate.
TEST(KLDataSourceTextsTests, TheShippedTablesHoldEveryText)
{
  const auto library = RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"));
  ASSERT_NE(library->bundlePath(), RLBundle::mainBundle()->bundlePath()) << "the library's bundle is missing";
  for (const char *key : {"Fetching photos…", "No photos found", "An error occurred: ", "A search error occurred ("})
    EXPECT_EQ(library->lookupLocalizedString(QString::fromUtf8(key)), QString::fromUtf8(key)) << key;
  for (const char *key : {"Sorting…", "Sort by date captured for fastest display", "Search found no matches"})
    EXPECT_EQ(RLBundle::mainBundle()->lookupLocalizedString(QString::fromUtf8(key)), QString::fromUtf8(key)) << key;
}
