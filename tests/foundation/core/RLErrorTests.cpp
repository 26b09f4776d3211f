/*
 * Checks how RLError values are built, compared and stored. It covers which domain and code pairs
 * count as a user cancellation, how an underlying error feeds the description and the recovery
 * suggestion, and how exceptions and platform return codes become errors. It also checks that an
 * error survives the info dictionary round trip while its recovery blocks are dropped.
 * MainBundleGuard swaps the process-wide main bundle for one scope, so app errors can be tested
 * with and without a bundle identifier; the guard must outlive every call that reads the bundle.
 */
#include "foundation/collections/RLInfoDictionary.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/defaults/RLBundle.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace velmora;

TEST(RLError, UserCancellationIsTheDomainAndCodeTogether)
{
  struct Case
  {
    QString domain;
    qint64 code;
    bool cancelled;
  };
  // Cancellation needs both parts. The same code under another domain (-128 under Cocoa) does not
  // count, and neither does the domain name in other case ("rlerrordomain"). The 89 row expects
  // true only on a platform where ECANCELED happens to be 89.
  const Case cases[] = {
      {NSOSStatusErrorDomain, -128, true},   {NSCocoaErrorDomain, 3072, true},
      {NSPOSIXErrorDomain, ECANCELED, true}, {NSPOSIXErrorDomain, 89, ECANCELED == 89},
      {RLErrorDomain, 1002, true},           {RLErrorDomain, 1003, false},
      {NSCocoaErrorDomain, -128, false},     {QStringLiteral("rlerrordomain"), 1002, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RLError(c.domain, c.code).isUserCancelledError(), c.cancelled) << c.domain.toStdString() << c.code;
}

TEST(RLError, NestedUnderlyingErrorAndStyle)
{
  const RLError inner(NSPOSIXErrorDomain, ENOSPC, {{NSLocalizedDescriptionKey, QStringLiteral("Disk full")}});
  const RLError outer(RLErrorDomain, 7, {{NSUnderlyingErrorKey, QVariant::fromValue(inner)}});
  // The nested error is read back from NSUnderlyingErrorKey and compares equal to the one stored.
  EXPECT_EQ(outer.underlyingError(), inner);
  // With no RLErrorStyleKey in the user info the style is 2; the next line shows an explicit 0
  // taking over.
  EXPECT_EQ(outer.errorStyle(), 2);
  EXPECT_EQ(outer.withUserInfoValue(RLErrorStyleKey, 0).errorStyle(), 0);
  // The long description also takes text from the nested error, so "Disk full" appears though the
  // outer error has no description of its own.
  EXPECT_TRUE(outer.longDescription().contains(QStringLiteral("Disk full")));
  EXPECT_TRUE(RLError().isNull());
  // With no description key of its own, the localized description falls back to a text that names
  // the domain.
  EXPECT_TRUE(outer.localizedDescription().contains(QStringLiteral("RLErrorDomain")));
}

TEST(RLError, CurrentExceptionBecomesAnError)
{
  try {
    throw RLErrorException(RLError(RLErrorDomain, 1002));
  } catch (...) {
    // An RLErrorException hands back the RLError it carries, so the cancellation survives the
    // throw.
    EXPECT_TRUE(RLErrorFromCurrentException().isUserCancelledError());
  }
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // Any other exception becomes an error with code RLErrorExceptionCaught whose description is
    // the exception's message.
    const RLError error = RLErrorFromCurrentException();
    EXPECT_EQ(error.code(), RLErrorExceptionCaught);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("boom"));
  }
}

namespace {

// Swaps in a main bundle with the given info dictionary for the life of the guard.
class MainBundleGuard
{
public:
  explicit MainBundleGuard(const QVariantMap &info) : m_previous(RLBundle::mainBundle())
  {
    // The bundle is built on a fresh temporary folder. m_folder is declared before m_previous, so
    // it exists before this body runs and is destroyed only after the destructor has put the
    // earlier bundle back.
    RLBundle::setMainBundle(std::make_shared<RLBundle>(m_folder.path(), info));
  }
  ~MainBundleGuard() { RLBundle::setMainBundle(m_previous); }

private:
  QTemporaryDir m_folder;
  std::shared_ptr<RLBundle> m_previous;
};

} // namespace

TEST(RLError, PlatformFactoriesAnswerNoneForNoError)
{
  // A zero code means no error for each of these factories, so each answers a null error.
  EXPECT_TRUE(RLError::POSIXError(0, QStringLiteral("x")).isNull());
  EXPECT_TRUE(RLError::carbonError(0).isNull());
  EXPECT_TRUE(RLError::cocoaError(0).isNull());
  // errno is set on purpose: errnoError still answers null for a return of 0, so errno is not read
  // then.
  errno = ENOENT;
  EXPECT_TRUE(RLError::errnoError(0, QStringLiteral("x")).isNull());

  const RLError posix = RLError::POSIXError(2, QStringLiteral("No such file"));
  EXPECT_EQ(posix.domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(posix.code(), 2);
  EXPECT_EQ(posix.localizedDescription(), QStringLiteral("No such file"));
  EXPECT_EQ(posix.errorStyle(), 2);

  errno = EACCES;
  // A return of -1 makes errnoError take its code from errno, here EACCES.
  const RLError fromErrno = RLError::errnoError(-1);
  EXPECT_EQ(fromErrno.code(), EACCES);
  EXPECT_TRUE(fromErrno.userInfo().isEmpty()); // an absent text leaves the user info empty

  EXPECT_EQ(RLError::carbonError(-43).domain(), NSOSStatusErrorDomain);
  EXPECT_TRUE(RLError::userCancelledError().isUserCancelledError());
}

TEST(RLError, AppErrorsTakeTheBundleIdentifierAsDomain)
{
  {
    // An empty info dictionary has no bundle identifier, so the error falls back to
    // NSCocoaErrorDomain with code -1.
    MainBundleGuard bundle({});
    const RLError error = RLError::errorWithDescription(QStringLiteral("Oops"));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Oops"));
  }
  // The inner scope has already restored the earlier bundle. This guard installs one with an
  // identifier, which appError then uses as its domain.
  MainBundleGuard bundle({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.app")}});
  EXPECT_EQ(RLError::appError(5, QStringLiteral("x")).domain(), QStringLiteral("com.example.app"));
}

TEST(RLError, ErrorWithDomainStopsAtTheFirstAbsentText)
{
  const QString domain = QStringLiteral("D");
  // A null description ends the chain of texts, so even the given suggestion "s" is not stored and
  // the user info stays empty.
  EXPECT_EQ(RLError::errorWithDomain(domain, 1, QString(), QStringLiteral("s")).userInfo().size(), 0);
  EXPECT_EQ(RLError::errorWithDomain(domain, 1, QStringLiteral("d")).userInfo().size(), 1);
  EXPECT_EQ(RLError::errorWithDomain(domain, 1, QStringLiteral("d"), QStringLiteral("s")).localizedRecoverySuggestion(),
            QStringLiteral("s"));
}

TEST(RLError, UnderlyingDescriptionIsUsedOnce)
{
  const QString copyFailed = QStringLiteral("Copy failed");
  const RLError diskFull(NSPOSIXErrorDomain, ENOSPC, {{NSLocalizedDescriptionKey, QStringLiteral("Disk full")}});

  // The underlying error has no suggestion of its own, so its description becomes the new error's
  // recovery suggestion while the description stays as given.
  const RLError plain = RLError::rl_errorWithDomain(RLErrorDomain, 9, copyFailed, QString(), diskFull);
  EXPECT_EQ(plain.localizedDescription(), copyFailed);
  EXPECT_EQ(plain.localizedRecoverySuggestion(), QStringLiteral("Disk full"));
  EXPECT_EQ(plain.underlyingError(), diskFull);

  const RLError withSuggestion =
      diskFull.withUserInfoValue(NSLocalizedRecoverySuggestionErrorKey, QStringLiteral("Free some space"));
  // Once the underlying error brings its own suggestion, its description is appended to the
  // description in parentheses and its suggestion is passed on.
  const RLError joined = RLError::rl_errorWithDomain(RLErrorDomain, 9, copyFailed, QString(), withSuggestion);
  EXPECT_EQ(joined.localizedDescription(), QStringLiteral("Copy failed (Disk full)"));
  EXPECT_EQ(joined.localizedRecoverySuggestion(), QStringLiteral("Free some space"));

  const RLError both =
      RLError::rl_errorWithDomain(RLErrorDomain, 9, copyFailed, QStringLiteral("Retry"), withSuggestion);
  EXPECT_EQ(both.localizedRecoverySuggestion(), QStringLiteral("Retry (Free some space)"));

  const RLError noDescription =
      RLError::rl_errorWithDomain(RLErrorDomain, 9, QString(), QStringLiteral("Retry"), diskFull);
  // A null description leaves the description key out instead of storing an empty text.
  EXPECT_FALSE(noDescription.userInfo().contains(NSLocalizedDescriptionKey));
}

TEST(RLError, InfoDictionaryRoundTripKeepsNestedValues)
{
  const RLError inner(NSPOSIXErrorDomain, 2, {{NSLocalizedDescriptionKey, QStringLiteral("inner")}});
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  const RLError outer(RLErrorDomain, 42,
                      {{NSLocalizedDescriptionKey, QStringLiteral("outer")},
                       {QStringLiteral("number"), qint64(7)},
                       {QStringLiteral("date"), when},
                       {QStringLiteral("data"), QByteArray("\x01\x02", 2)},
                       {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(1)}},
                       {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), true}}},
                       {NSUnderlyingErrorKey, QVariant::fromValue(inner)}});

  // The whole error, nested one included, is flattened into plain maps tagged with the class
  // "RLError".
  const QVariantMap stored = RLErrorInfoDictionary(outer);
  EXPECT_EQ(stored.value(QStringLiteral("class")).toString(), QStringLiteral("RLError"));
  // The stored form holds property-list values only.
  EXPECT_EQ(stored.value(QStringLiteral("userInfo")).toMap().value(NSUnderlyingErrorKey).metaType(),
            QMetaType::fromType<QVariantMap>());

  const RLResult<QVariant> read = RLObjectFromInfoDictionary(stored);
  ASSERT_TRUE(read);
  const QVariant restored = *read;
  ASSERT_EQ(restored.metaType(), QMetaType::fromType<RLError>());
  // Reading back rebuilds the date, data, list, map and nested error, so the whole error compares
  // equal.
  EXPECT_EQ(restored.value<RLError>(), outer);
}

TEST(RLError, RecoveryBlocksAreNotStoredAndBoundsAreChecked)
{
  int calls = 0;
  const RLError error = RLError::errorWithDomain(RLErrorDomain, 1, QStringLiteral("d"), QStringLiteral("s"),
                                                 {QStringLiteral("Retry"), QStringLiteral("Skip")},
                                                 {[&](const RLError &) {
                                                    ++calls;
                                                    return RLError::errorWithDescription(QStringLiteral("again"));
                                                  },
                                                  [&](const RLError &) {
                                                    ++calls;
                                                    return RLError();
                                                  }});
  EXPECT_TRUE(error.canRecover());
  EXPECT_EQ(error.localizedRecoveryOptions().size(), 2);

  // Indices outside 0..1 return a null error without running either block, as calls stays 0.
  EXPECT_TRUE(error.performRecoveryWithIndex(-1).isNull());
  EXPECT_TRUE(error.performRecoveryWithIndex(2).isNull());
  EXPECT_EQ(calls, 0);
  // Index 0 runs the first block and hands back the error it returns.
  EXPECT_EQ(error.performRecoveryWithIndex(0).localizedDescription(), QStringLiteral("again"));
  EXPECT_EQ(calls, 1);

  // Blocks and attempters have no stored form; the rest of the error survives.
  const QVariantMap userInfo = RLErrorInfoDictionary(error).value(QStringLiteral("userInfo")).toMap();
  EXPECT_FALSE(userInfo.contains(RLRecoveryBlocksErrorKey));
  EXPECT_FALSE(userInfo.contains(NSRecoveryAttempterErrorKey));
  EXPECT_EQ(userInfo.value(NSLocalizedRecoveryOptionsErrorKey).toStringList().size(), 2);

  // throwOptional throws only for a non-null error.
  EXPECT_THROW(error.throwOptional(), RLErrorException);
  EXPECT_NO_THROW(RLError().throwOptional());
  // Setting an invalid QVariant under a key leaves the error equal to the original.
  EXPECT_TRUE(error.errorBySettingUserInfoObject(QStringLiteral("k"), QVariant()) == error);
}
