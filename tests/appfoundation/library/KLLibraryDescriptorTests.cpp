/*
 * Tests for KLLibraryDescriptor and KLLibraryDescriptorGroup. They check value equality and
 * hashing over identifier, URL and name, the text and breadcrumb forms, archiving with strict
 * decoding, dummy descriptors, and how a group merges the identifiers of its sources and its
 * optional extra library.
 */
#include "appfoundation/library/KLLibraryDescriptor.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Two descriptors are equal only when identifier, URL and name all match, and equal descriptors
// hash alike, so a set keeps one. A changed name or URL makes them differ.
TEST(KLLibraryDescriptorTest, ValueEqualityAndHashing)
{
  const QUrl url = QUrl::fromLocalFile(QStringLiteral("/L/A.photoslibrary"));
  const KLLibraryDescriptor a(QStringLiteral("X"), url, QStringLiteral("A"));
  const KLLibraryDescriptor b(QStringLiteral("X"), url, QStringLiteral("A"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, KLLibraryDescriptor(QStringLiteral("X"), url, QStringLiteral("B")));
  EXPECT_NE(a, KLLibraryDescriptor(QStringLiteral("X"), QUrl::fromLocalFile(QStringLiteral("/L/B.photoslibrary")),
                                   QStringLiteral("A")));
  EXPECT_EQ(QSet<KLLibraryDescriptor>({a, b}).size(), 1);
  EXPECT_EQ(a.libraryType(), KLPhotoAppType::Photos);
  // The locale description puts the quoted name first, then the identifier and the path in
  // parentheses; the same quote character appears on both sides.
  EXPECT_EQ(a.descriptionWithLocale(), QStringLiteral("\u201DA\u201D: X (/L/A.photoslibrary)"));
  EXPECT_EQ(a.breadcrumbData(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("A")},
                                             {QStringLiteral("identifier"), QStringLiteral("X")},
                                             {QStringLiteral("path"), QStringLiteral("/L/A.photoslibrary")}}));
  EXPECT_TRUE(a.description().contains(QStringLiteral("\"identifier\": \"X\"")));
}

// The URL is archived as an encoded string, with the space written as %20. Decoding restores an
// equal descriptor whose library info points at the same URL.
TEST(KLLibraryDescriptorTest, ArchivesKeepIdentifierURLAndName)
{
  const KLLibraryDescriptor original(QStringLiteral("ID-1"),
                                     QUrl::fromLocalFile(QStringLiteral("/Pictures/My Trip.photoslibrary")),
                                     QStringLiteral("My Trip"));
  const QVariantMap archive = original.encode();
  EXPECT_EQ(archive.value(QStringLiteral("url")), QStringLiteral("file:///Pictures/My%20Trip.photoslibrary"));
  auto decoded = KLLibraryDescriptor::decode(archive);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, original);
  EXPECT_EQ(decoded->libraryInfo().libraryURL(), original.url());

  // Each of the three keys is required: removing any one of them, giving the name a non-string
  // value, or using a non-file URL makes decode fail.
  for (const QString &missing : {QStringLiteral("identifier"), QStringLiteral("url"), QStringLiteral("name")}) {
    QVariantMap broken = archive;
    broken.remove(missing);
    EXPECT_FALSE(KLLibraryDescriptor::decode(broken)) << qPrintable(missing);
  }
  QVariantMap wrongType = archive;
  wrongType.insert(QStringLiteral("name"), 5);
  EXPECT_FALSE(KLLibraryDescriptor::decode(wrongType));
  QVariantMap notAFile = archive;
  notAFile.insert(QStringLiteral("url"), QStringLiteral("https://example.com/a"));
  EXPECT_FALSE(KLLibraryDescriptor::decode(notAFile));
}

// Each dummy gets a new identifier, 36 uppercase characters, while the URL is the same for every
// dummy and ends in "Photos Library.photoslibrary".
TEST(KLLibraryDescriptorTest, DummiesAndGroups)
{
  const KLLibraryDescriptor first = KLLibraryDescriptor::dummy(QStringLiteral("New"));
  const KLLibraryDescriptor second = KLLibraryDescriptor::dummy(QStringLiteral("New"));
  EXPECT_NE(first.identifier(), second.identifier());
  EXPECT_EQ(first.identifier(), first.identifier().toUpper());
  EXPECT_EQ(first.identifier().size(), 36);
  EXPECT_EQ(first.url(), second.url());
  EXPECT_TRUE(first.url().toLocalFile().endsWith(QStringLiteral("/Photos Library.photoslibrary")));

  const KLLibraryDescriptor a(QStringLiteral("a"), QUrl::fromLocalFile(QStringLiteral("/a")), QStringLiteral("a"));
  const KLLibraryDescriptor b(QStringLiteral("b"), QUrl::fromLocalFile(QStringLiteral("/b")), QStringLiteral("b"));
  // A default group has no identifiers. Without an extra library, all identifiers equal the source
  // identifiers. The extra library is added to the set, and if it is already a source it adds no
  // second entry (2, not 3).
  EXPECT_TRUE(KLLibraryDescriptorGroup{}.allLibraryIdentifiers().isEmpty());
  const KLLibraryDescriptorGroup sources{{a, b}, std::nullopt};
  EXPECT_EQ(sources.allLibraryIdentifiers(), sources.sourceLibraryIdentifiers());
  EXPECT_EQ((KLLibraryDescriptorGroup{{a}, b}).allLibraryIdentifiers(),
            (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ((KLLibraryDescriptorGroup{{a, b}, a}).allLibraryIdentifiers().size(), 2);
}

} // namespace
