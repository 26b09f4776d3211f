/*
 * Tests address descriptors, object specifiers, test records and file references. An address made
 * from the same pid, signature or bundle identifier is one shared instance, even when two threads
 * ask for it at once, while a process serial number gives a new object on each call. Object
 * specifiers are made by the static builders and chained through their containers, with a null
 * container standing for the application. They are compared by value, also after a round trip
 * through their record. The file tests cover alias, bookmark and file URL descriptors, both for
 * files that exist and for paths that do not.
 */
#include "appleevents/AUObjectSpecifier.h"

#include "foundation/core/RLError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;

TEST(AUAddress, SharedAddressesPerValue)
{
  std::shared_ptr<AUAddress> fromThread;
  // The two threads ask for the same bundle identifier at once; the pointer comparison below shows
  // that both got the one shared instance.
  std::thread other([&] { fromThread = AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.shared")); });
  auto here = AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.shared"));
  other.join();
  EXPECT_EQ(here, fromThread);
  EXPECT_EQ(AUAddress::addressWithPid(42), AUAddress::addressWithPid(42));
  EXPECT_EQ(AUAddress::addressWithSignature(AUCode("abcd")), AUAddress::addressWithSignature(AUCode("abcd")));
  // Process serial number addresses are not shared, so each call gives a distinct object and the
  // pointers differ.
  EXPECT_NE(AUAddress::addressWithPSN({0, 7}), AUAddress::addressWithPSN({0, 7}));
}

TEST(AUAddress, ReceivedRecordsAndDescriptions)
{
  qint32 pid = 4321;
  // A kernel process ID record holding the four bytes of the pid. descriptorWithAEDesc chooses the
  // address subclass from the descriptor type.
  const AEDesc kpid = AECreateDesc(AE::typeKernelProcessID, &pid, 4).value_or(AEDesc());
  auto byPid = AUCast<AUAddress>(AUDescriptor::descriptorWithAEDesc(kpid));
  ASSERT_NE(byPid, nullptr);
  EXPECT_EQ(byPid->addressType(), AUAddress::ProcessID);
  EXPECT_EQ(byPid->pid(), 4321);
  EXPECT_TRUE(byPid->description().endsWith(QStringLiteral("pid = 4321")));

  // A descriptor of an unknown type still makes an address: it reports the Signature type, and its
  // signature reads as 0.
  const AEDesc other = AECreateDesc(AUCode("zzzz"), "abcd", 4).value_or(AEDesc());
  AUAddress unknown(other);
  EXPECT_EQ(unknown.addressType(), AUAddress::Signature);
  EXPECT_EQ(unknown.signature(), 0u);

  auto byBundle = AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.app"));
  EXPECT_EQ(byBundle->addressType(), AUAddress::BundleIdentifier);
  EXPECT_EQ(byBundle->descriptorType(), AE::typeApplicationBundleID);
  // The data is exactly the bytes of the identifier, with no terminating zero, because a
  // QByteArray compares by size as well as content.
  EXPECT_EQ(byBundle->data(), QByteArray("com.example.app"));
  EXPECT_TRUE(byBundle->description().endsWith(QStringLiteral("'com.example.app'")));
}

TEST(AUObjectSpecifier, BuildersAndReading)
{
  auto album = AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, AUCode("IPal"), QStringLiteral("uuid-1"));
  EXPECT_EQ(album->container(), nullptr); // the application itself
  EXPECT_EQ(album->keyForm(), AE::formUniqueID);
  // The unique ID key data is read back as text by coercing it to a string.
  EXPECT_EQ(album->keyData()->coerceToString()->stringValue(), QStringLiteral("uuid-1"));

  auto third = AUObjectSpecifier::indexSpecifierWithContainer(album, AUCode("IPmi"), 3);
  EXPECT_EQ(third->keyForm(), AE::formAbsolutePosition);
  EXPECT_EQ(third->objectClass(), AUCode("IPmi"));
  // Index 3 is stored as a number descriptor and compared with isEqual, by value rather than by
  // pointer.
  EXPECT_TRUE(third->keyData()->isEqual(AUNumber::numberDescWithInteger(3)));
  ASSERT_NE(third->container(), nullptr);
  EXPECT_TRUE(third->container()->isEqual(album));

  auto name = AUObjectSpecifier::propertySpecifierWithContainer(third, AUCode("pnam"));
  EXPECT_EQ(name->objectClass(), AE::cProperty);
  EXPECT_EQ(name->keyForm(), AE::formPropertyID);
  EXPECT_EQ(AUCast<AUType>(name->keyData())->type(), AUCode("pnam"));
  EXPECT_TRUE(name->container()->isEqual(third));
  // specifierForProperty builds a specifier equal to the one from propertySpecifierWithContainer.
  EXPECT_TRUE(third->specifierForProperty(AUType::typeWithType(AUCode("pnam")))->isEqual(name));

  auto all = AUObjectSpecifier::ordinalSpecifierWithContainer(nullptr, AUCode("IPal"), AE::kAEAll);
  // The kAEAll ordinal is stored as key data of type typeAbsoluteOrdinal.
  EXPECT_EQ(all->keyData()->descriptorType(), AE::typeAbsoluteOrdinal);

  // A specifier read back from its record is the same specifier.
  auto received = AUDescriptor::descriptorWithAEDesc(name->descriptor());
  // Reading the record back picks the object specifier subclass.
  ASSERT_NE(AUCast<AUObjectSpecifier>(received), nullptr);
  EXPECT_TRUE(received->isEqual(name));
  EXPECT_TRUE(name->description().startsWith(QStringLiteral("object specifier: {objectClass = ")));
}

TEST(AUObjectSpecifier, Equality)
{
  // Each call builds a new chain, so the checks compare separate objects by value.
  auto make = [](qint64 index) {
    auto container = AUObjectSpecifier::nameSpecifierWithContainer(nullptr, AUCode("IPfd"), QStringLiteral("Trips"));
    return AUObjectSpecifier::indexSpecifierWithContainer(container, AUCode("IPal"), index);
  };
  EXPECT_TRUE(make(1)->isEqual(make(1)));
  EXPECT_FALSE(make(1)->isEqual(make(2)));
  auto elsewhere = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, AUCode("IPal"), 1);
  // Same class and same index, but no container, so the container chain counts in equality.
  EXPECT_FALSE(make(1)->isEqual(elsewhere));
}

TEST(AUObjectSpecifier, TestRecords)
{
  // The examination specifier names the pnam property of the object under test. It is compared
  // with "A", two such comparisons are joined by or, and the test specifier carries that logical
  // descriptor as key data under formTest.
  auto name = AUObjectSpecifier::examinationSpecifierWithObjectClass(AE::cProperty, AE::formPropertyID,
                                                                     AUType::typeWithType(AUCode("pnam")));
  auto equals =
      AUComparisonDescriptor::equalsDescriptorWithOperand(name, AUString::stringDescWithString(QStringLiteral("A")));
  auto either = AULogicalDescriptor::orDescriptorWithTerms(AUList::listWithDescriptors({equals, equals}));
  auto test = AUObjectSpecifier::testSpecifierWithContainer(nullptr, AUCode("IPal"), either);
  EXPECT_EQ(equals->descriptorType(), AE::typeCompDescriptor);
  EXPECT_EQ(either->descriptorType(), AE::typeLogicalDescriptor);
  EXPECT_EQ(test->keyForm(), AE::formTest);
  EXPECT_EQ(test->keyData()->descriptorType(), AE::typeLogicalDescriptor);
  // The comparison coerces to a record whose keyAECompOperator field holds kAEEquals as a type.
  auto record = equals->coerceToRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(AUCast<AUType>(record->descriptorForKey(AE::keyAECompOperator))->type(), AE::kAEEquals);
}

TEST(FileReferences, AliasesBookmarksAndURLs)
{
  // Alias data that cannot be resolved still makes an alias: its path is null, and coercing it to
  // text gives an empty string rather than failing.
  auto alias = AUAlias::aliasWithAliasData(QByteArray("not resolvable"));
  ASSERT_NE(alias, nullptr);
  EXPECT_TRUE(alias->path().isNull());
  auto text = AUCast<AUString>(alias->coerceToDescriptorType(AE::typeUnicodeText));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->stringValue().isEmpty());

  // Creates an empty file in a temporary directory so that the alias and the bookmark have
  // something to resolve.
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/photo.jpg");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto resolvable = AUAlias::aliasWithPath(path);
  EXPECT_EQ(resolvable->descriptorType(), AE::typeAlias);
  EXPECT_EQ(resolvable->path(), path);
  EXPECT_EQ(resolvable->coerceToString()->stringValue(), path);
  // An alias to a path that does not exist gets descriptor type 0.
  EXPECT_EQ(AUAlias::aliasWithPath(dir.path() + QStringLiteral("/none"))->descriptorType(), 0u);
  const RLResult<std::shared_ptr<AUBookmark>> made = bookmarkDescriptor(QUrl::fromLocalFile(path));
  ASSERT_TRUE(made);
  auto bookmark = *made;
  ASSERT_NE(bookmark, nullptr);
  EXPECT_EQ(bookmark->descriptorType(), AE::typeBookmarkData);
  EXPECT_EQ(bookmark->POSIXPathValue(), path);
  // Once the file is removed, POSIXPathValue turns null, so the path is not cached in the
  // bookmark.
  QFile::remove(path);
  EXPECT_TRUE(bookmark->POSIXPathValue().isNull());

  const RLResult<std::shared_ptr<AUBookmark>> missing =
      bookmarkDescriptor(QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing")));
  // A missing file makes bookmarkDescriptor fail instead of giving a descriptor, with an error in
  // the Cocoa domain.
  EXPECT_FALSE(missing);
  const RLError error = missing.errorOrNone();
  EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
  EXPECT_EQ(error.code(), 260);

  const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/a folder/b.jpg"));
  auto fileURL = AUCast<AUFileURL>(convertToDescriptor(url));
  ASSERT_NE(fileURL, nullptr);
  // The space is percent-encoded in the stored URL bytes, while fileURL() and coercion to a string
  // give the decoded form.
  EXPECT_EQ(fileURL->data(), QByteArray("file:///tmp/a%20folder/b.jpg"));
  EXPECT_EQ(fileURL->fileURL(), url);
  EXPECT_EQ(fileURL->coerceToString()->stringValue(), QStringLiteral("/tmp/a folder/b.jpg"));
}
