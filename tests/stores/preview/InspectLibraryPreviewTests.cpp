// scripts/inspect-library --store preview: a preview with the library as destination and no source prints what the
// library's own store prints; with a source, the source's photos join as copied photos.
#include "tests/stores/InspectLibraryTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

using namespace velmora;
using test::byUuid;
using test::jsonText;
using test::runJson;

namespace {

// The parameter is a fixture library's file name, one run for each value given at instantiation.
class InspectLibraryPreview : public ::testing::TestWithParam<const char *>
{};

} // namespace

TEST_P(InspectLibraryPreview, withoutSourcesThePreviewIsTheLibraryAsItsStoreShowsIt)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString path = test::copyFixtureLibrary(QString::fromLatin1(GetParam()), folder);
  // An empty path means the fixture could not be copied, so the test skips rather than fails.
  if (path.isEmpty())
    GTEST_SKIP() << "fixture " << GetParam() << " not found";
  // Both inspections read the same copy, so any difference between them comes from the store and
  // not from the data.
  const QJsonObject preview = runJson(QStringLiteral(VELMORA_INSPECT_PREVIEW), {path});
  const QJsonObject direct = runJson(QStringLiteral(VELMORA_INSPECT_DIRECT), {path});
  // An empty result would let the uuid and value comparisons below pass on two empty maps.
  ASSERT_FALSE(preview.isEmpty());
  ASSERT_FALSE(direct.isEmpty());

  // Only the store's name differs in the format.
  QJsonObject previewFormat = preview.value(QStringLiteral("format")).toObject();
  QJsonObject directFormat = direct.value(QStringLiteral("format")).toObject();
  // take both returns and removes the preview's store name, so after removing it from the direct
  // side too, only the other format fields are compared.
  EXPECT_EQ(previewFormat.take(QStringLiteral("store")), QJsonValue(QStringLiteral("preview")));
  directFormat.remove(QStringLiteral("store"));
  EXPECT_EQ(previewFormat, directFormat);
  // The values are compared through jsonText, as text.
  for (const char *key : {"albums", "folders", "keywords"})
    EXPECT_EQ(jsonText(preview.value(QLatin1String(key))), jsonText(direct.value(QLatin1String(key)))) << key;

  // The photos, with every value the preview prints (the direct store's own columns aside).
  const QMap<QString, QJsonObject> previewAssets = byUuid(preview.value(QStringLiteral("assets")));
  const QMap<QString, QJsonObject> directAssets = byUuid(direct.value(QStringLiteral("assets")));
  EXPECT_EQ(previewAssets.keys(), directAssets.keys());
  for (const QJsonObject &asset : previewAssets) {
    const QJsonObject other = directAssets.value(asset.value(QStringLiteral("uuid")).toString());
    // Only the preview's keys are walked; a key the direct output lacks reads as an undefined
    // value and fails.
    for (auto it = asset.constBegin(); it != asset.constEnd(); ++it)
      EXPECT_EQ(jsonText(it.value()), jsonText(other.value(it.key())))
          << qPrintable(asset.value(QStringLiteral("uuid")).toString()) << " " << qPrintable(it.key());
  }
}

INSTANTIATE_TEST_SUITE_P(RealLibraries, InspectLibraryPreview,
                         ::testing::Values("Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary"));

TEST(InspectLibraryPreviewSources, aSourceAddsItsPhotosUnderNewIdentities)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir folder;
  const QString destination = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), folder);
  const QString source = test::copyFixtureLibrary(QStringLiteral("Test-14.6.0.photoslibrary"), folder);
  if (destination.isEmpty() || source.isEmpty())
    GTEST_SKIP() << "fixture libraries not found";
  // The destination comes first and the source second; the preview alone gives the destination's
  // own count.
  const QJsonArray alone = runJson(QStringLiteral(VELMORA_INSPECT_PREVIEW), {destination}).value("assets").toArray();
  const QJsonArray own = runJson(QStringLiteral(VELMORA_INSPECT_DIRECT), {source}).value("assets").toArray();
  const QJsonArray merged =
      runJson(QStringLiteral(VELMORA_INSPECT_PREVIEW), {destination, source}).value("assets").toArray();
  ASSERT_FALSE(own.isEmpty());
  // The size check shows that adding the source neither dropped nor merged any photo.
  EXPECT_EQ(merged.size(), alone.size() + own.size());
  qsizetype copied = 0;
  for (const QJsonValue &asset : merged)
    copied += asset.toObject().value("uuid").toString().startsWith("VL-") ? 1 : 0;
  EXPECT_EQ(copied, own.size());
}
