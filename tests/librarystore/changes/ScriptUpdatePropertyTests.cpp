// Setting one property of one photo through the stand-in photo application, checked in the library's database.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUObjectSpecifier.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QSize>
#include <QtEndian>

using namespace kltest;

namespace {

// Adds helpers to the photo application fixture. One runs the update operation; two read the
// library database directly, so results are checked without going through the application.
class ScriptUpdatePropertyTest : public PhotoAppFixture
{
protected:
  // Runs one update of the property named by the four-letter code and waits up to 90 seconds; a
  // null error means success. The array reference accepts exactly four letters and a terminator.
  RLError set(const QString &library, const QString &uuid, const char (&code)[5], const QVariant &value)
  {
    const KLLibraryDescriptor descriptor(QStringLiteral("LIB"), QUrl::fromLocalFile(library), QStringLiteral("A"));
    return runToEnd(std::make_shared<KLScriptUpdatePropertyOperation>(descriptor, uuid, AUCode(code), value),
                    std::chrono::seconds(90));
  }
  // Read from the database, not through the application.
  static photolibrary::AssetRecord read(const QString &library, const QString &uuid)
  {
    auto opened = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(opened);
    // A failed open records a test failure and answers an empty record, as does a photo the
    // library lacks.
    return opened ? (*opened)->asset(uuid).value_or(photolibrary::AssetRecord()) : photolibrary::AssetRecord();
  }
  // Every asset uuid in the library, or an empty list after recording a failure when the library
  // or its assets cannot be read.
  static QStringList uuids(const QString &library)
  {
    auto opened = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(opened);
    QStringList all;
    if (opened) {
      const auto assets = (*opened)->assets();
      EXPECT_TRUE(assets);
      for (const auto &asset : assets.value_or(QList<photolibrary::AssetRecord>()))
        all << asset.uuid;
    }
    return all;
  }
};

TEST_F(ScriptUpdatePropertyTest, SetsCaptionTitleAndKeywordsAndTheNullValueClears)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const QStringList photos = uuids(library);
  ASSERT_GE(photos.size(), 2);
  const QString photo = photos.at(0);
  // Read before any change, so the end of the test can show that only the target photo was
  // written.
  const auto untouched = read(library, photos.at(1));

  // The first run launches the application on the library; the later ones find it open and send the event only.
  RLError error = set(library, photo, "IPde", QStringLiteral("A caption"));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  // The process started by the first run; finding the same one later shows that the next runs
  // reused it.
  const qint32 pid = runningPid();
  ASSERT_GT(pid, 0);
  error = set(library, photo, "pnam", QStringLiteral("A title"));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  // The local identifier names the same media item.
  error = set(library, photo + QStringLiteral("/L0/001"), "IPkw",
              QStringList{QStringLiteral("tree"), QStringLiteral("Lake")});
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());

  auto changed = read(library, photo);
  EXPECT_EQ(changed.caption, QStringLiteral("A caption"));
  EXPECT_EQ(changed.title, QStringLiteral("A title"));
  // Compared in the order the database gives back, which differs from the order sent.
  EXPECT_EQ(changed.keywords, (QStringList{QStringLiteral("Lake"), QStringLiteral("tree")}));
  EXPECT_EQ(runningPid(), pid);
  // One set-data event per run, all sent to the same process, and no quit, so the application
  // stays open across runs.
  EXPECT_EQ(harness.events(pid).count(QStringLiteral("event core/setd")), 3);
  EXPECT_FALSE(harness.events(pid).contains(QStringLiteral("event aevt/quit")));

  // No value: the null value, which clears each of the three.
  for (const char *code : {"IPde", "pnam", "IPkw"}) {
    // The helper takes a reference to a five-char array, so each code from the pointer list is
    // copied into one that ends with a zero.
    char four[5] = {};
    std::copy_n(code, 4, four);
    error = set(library, photo, four, QVariant());
    ASSERT_TRUE(error.isNull()) << code << ": " << qPrintable(error.longDescription());
  }
  changed = read(library, photo);
  EXPECT_TRUE(changed.caption.isEmpty()) << qPrintable(changed.caption);
  EXPECT_TRUE(changed.title.isEmpty()) << qPrintable(changed.title);
  EXPECT_TRUE(changed.keywords.isEmpty()) << qPrintable(changed.keywords.join(u','));

  // An error reply ends the run with the event's error.
  error = set(library, QStringLiteral("NO-SUCH-PHOTO"), "IPde", QStringLiteral("Never"));
  // The operation hands back the error number from the reply.
  EXPECT_EQ(error.code(), AE::errAENoSuchObject) << qPrintable(error.longDescription());

  // The second photo keeps the values it had before any change.
  const auto other = read(library, photos.at(1));
  EXPECT_EQ(other.caption, untouched.caption);
  EXPECT_EQ(other.title, untouched.title);
  EXPECT_EQ(other.keywords, untouched.keywords);
}

TEST_F(ScriptUpdatePropertyTest, AValueWithoutConversionFailsBeforeThePhotoApplicationIsTouched)
{
  const QString library = makeLibrary(QStringLiteral("A"));
  const QString photo = uuids(library).value(0);
  // A list converts only when every element does.
  for (const QVariant &value :
       {QVariant::fromValue(QSize(3, 4)), QVariant(QVariantList{QStringLiteral("a"), QSize()})}) {
    const RLError error = set(library, photo, "IPde", value);
    ASSERT_FALSE(error.isNull());
    EXPECT_EQ(error.code(), -1);
    EXPECT_TRUE(error.localizedDescription().startsWith(
        QStringLiteral("Could not convert property value to Apple Event descriptor: ")))
        << qPrintable(error.localizedDescription());
  }
  // No process and no recorded events: the conversion fails before the application is launched or
  // any event is sent.
  EXPECT_EQ(runningPid(), 0);
  EXPECT_TRUE(events().isEmpty()) << qPrintable(events().join(u'\n'));
}

TEST_F(ScriptUpdatePropertyTest, TheEventSetsThePropertyOfTheMediaItemWithTheId)
{
  // Built statically without the application. An empty QVariant becomes the null descriptor, which
  // is checked as the event's data parameter below.
  auto value = KLScriptUpdatePropertyOperation::valueDescriptor(QVariant());
  ASSERT_OK(value);
  auto event = KLScriptUpdatePropertyOperation::setPropertyEvent(
      AUAddress::addressWithBundleIdentifier(test::PhotosBundleIdentifier), QStringLiteral("U1/L0/001"), AUCode("IPde"),
      *value);
  EXPECT_EQ(event->eventClass(), AUCode("core"));
  EXPECT_EQ(event->eventID(), AUCode("setd"));
  EXPECT_EQ(event->parameterForKeyword(AE::keyAEData)->descriptorType(), AE::typeNull);

  // The direct object nests two specifiers: a property keyed by its code, inside a media item
  // keyed by the identifier string, with nothing above the item.
  auto property = event->directObject()->coerceToObjectSpecifier();
  ASSERT_TRUE(property);
  EXPECT_EQ(property->objectClass(), AUCode("prop"));
  EXPECT_EQ(property->keyForm(), AUCode("prop"));
  EXPECT_EQ(property->keyData()->coerceToType()->type(), AUCode("IPde"));
  auto item = property->container();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->objectClass(), AUCode("IPmi"));
  EXPECT_FALSE(item->container());
  EXPECT_EQ(item->keyData()->coerceToString()->stringValue(), QStringLiteral("U1/L0/001"));
  // The unique-id key form is the letters I and D and two blanks.
  const quint32 form = qToBigEndian(item->keyForm());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&form), 4), QByteArray("ID  ", 4));
}

} // namespace
