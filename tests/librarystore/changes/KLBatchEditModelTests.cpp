// The batch-edit input as the operations see it: which libraries and assets a preview or value maps edit, how many
// assets it counts, and how old values gather for an undo.

#include "librarystore/changes/KLBatchEditModel.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The URL is /libraries/ followed by the identifier, and the name falls back to the identifier
// when it is empty.
KLLibraryDescriptor library(const QString &identifier, const QString &name = QString())
{
  return KLLibraryDescriptor(identifier, QUrl::fromLocalFile(QStringLiteral("/libraries/") + identifier),
                             name.isEmpty() ? identifier : name);
}

// Previews hold their libraries as shared pointers to const descriptors, so each descriptor is
// copied into one here.
std::shared_ptr<const KLLibraryDescriptor> shared(const KLLibraryDescriptor &descriptor)
{
  return std::make_shared<const KLLibraryDescriptor>(descriptor);
}

TEST(KLBatchEditModelTest, APreviewEditsTheListedLibrariesButCountsEveryAsset)
{
  const KLLibraryDescriptor a = library(QStringLiteral("A"));
  const KLLibraryDescriptor c = library(QStringLiteral("C"));
  KLBatchEditPreview preview;
  preview.libraryDescriptors = {shared(a), shared(c)};
  preview.assetPropertyMap = {
      {KLObjectIdentifier(QStringLiteral("a1"), QStringLiteral("A")), QStringLiteral("one")},
      {KLObjectIdentifier(QStringLiteral("a2"), QStringLiteral("A")), QStringLiteral("two")},
      {KLObjectIdentifier(QStringLiteral("b1"), QStringLiteral("B")), QStringLiteral("unlisted")},
  };
  const KLBatchEditOperationInput input(preview);
  // Three assets are counted because b1 is included even though its library B is not listed.
  EXPECT_EQ(input.assetCount(), 3);
  // The unlisted library's asset is left out; the listed library without edited assets is there, empty.
  const KLBatchEditValueMaps expected{
      {a, {{QStringLiteral("a1"), QStringLiteral("one")}, {QStringLiteral("a2"), QStringLiteral("two")}}}, {c, {}}};
  // Only listed libraries are keys: B's asset is dropped, and C appears with an empty map.
  EXPECT_EQ(input.valueMapsByLibrary(), expected);
  EXPECT_EQ(input.value(KLObjectIdentifier(QStringLiteral("a2"), QStringLiteral("A"))),
            KLBatchEditPropertyValue(QStringLiteral("two")));
  // A lookup needs both uuid and library, so a2 under C is not found.
  EXPECT_FALSE(input.value(KLObjectIdentifier(QStringLiteral("a2"), QStringLiteral("C"))));

  // Value maps count every entry of every library.
  const KLBatchEditOperationInput maps(expected);
  // The count is two entries from A plus none from C.
  EXPECT_EQ(maps.assetCount(), 2);
  EXPECT_EQ(maps.valueMapsByLibrary(), expected);

  // Previews are equal only with their libraries in the same order.
  KLBatchEditPreview reordered = preview;
  reordered.libraryDescriptors = {shared(c), shared(a)};
  // Equality compares the library list in order, so the same descriptors reversed make the
  // previews unequal.
  EXPECT_TRUE(KLBatchEditPreviewsEqual(preview, preview));
  EXPECT_FALSE(KLBatchEditPreviewsEqual(preview, reordered));
}

TEST(KLBatchEditModelTest, TheAccumulatorKeepsTheLastValueAndDescriptorOfEachLibrary)
{
  const KLLibraryDescriptor first = library(QStringLiteral("A"), QStringLiteral("Old name"));
  const KLLibraryDescriptor renamed = library(QStringLiteral("A"), QStringLiteral("New name"));
  KLBatchEditOperationInput::ValueMapAccumulator accumulator;
  accumulator.add(QStringLiteral("first"), QStringLiteral("a1"), first);
  accumulator.add(true, QStringLiteral("a2"), first);
  // A is added again under a new name: a1's value becomes "second", and the last descriptor,
  // renamed, becomes the key. a2, added under first, ends up under renamed too.
  accumulator.add(QStringLiteral("second"), QStringLiteral("a1"), renamed);
  const KLBatchEditValueMaps expected{
      {renamed, {{QStringLiteral("a1"), QStringLiteral("second")}, {QStringLiteral("a2"), true}}}};
  EXPECT_EQ(accumulator.valueMapsByLibrary(), expected);
}

TEST(KLBatchEditModelTest, PrintedValuesAndPreviewTexts)
{
  struct Case
  {
    KLBatchEditPropertyValue value;
    QString printed;
    QString shown;
  };
  // Quotes inside a string are not escaped in the printed form, string arrays are shown joined
  // with ", ", and an empty array shows an empty string rather than no value.
  const QList<Case> cases{
      {QStringLiteral("a \"b\""), QStringLiteral("string(\"a \"b\"\")"), QStringLiteral("a \"b\"")},
      {QStringList{QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("stringArray([\"x\", \"y\"])"),
       QStringLiteral("x, y")},
      {QStringList(), QStringLiteral("stringArray([])"), QString()},
      {false, QStringLiteral("bool(false)"), QStringLiteral("false")},
  };
  const KLObjectIdentifier identifier(QStringLiteral("a1"), QStringLiteral("A"));
  for (const Case &c : cases) {
    EXPECT_EQ(KLBatchEditPropertyValueDescription(c.value), c.printed);
    KLBatchEditPreview preview;
    preview.assetPropertyMap.insert(identifier, c.value);
    EXPECT_EQ(KLBatchEditPreviewString(preview, identifier), std::optional<QString>(c.shown)) << qPrintable(c.printed);
    // An identifier absent from the preview yields no value at all.
    EXPECT_FALSE(KLBatchEditPreviewString(preview, KLObjectIdentifier(QStringLiteral("a2"), QStringLiteral("A"))));
  }
}

} // namespace
