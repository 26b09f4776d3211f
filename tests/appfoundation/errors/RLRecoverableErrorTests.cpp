/*
 * Tests RLRecoverableError::errorWithDomain, which wraps a description, suggestion, recovery
 * options and attempter around an optional underlying error. Table tests fix how the texts of the
 * underlying error are merged. They also fix in which order the underlying and own attempters run
 * during recovery, depending on the requiresUnderlying flag. CountingAttempter records how often
 * it was called and with which option index. underlying builds the inner error and gives it a
 * single "Fix" option only when it has an attempter. The last test also checks the domains that
 * KLSetErrorBuilderCode and KLSetErrorBuilderCompletion give an RLErrorBuilder.
 */
#include "appfoundation/errors/RLRecoverableError.h"
#include "foundation/core/RLErrorBuilder.h"
#include "tests/appfoundation/Printers.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;

namespace {

// An attempter that answers a fixed outcome and counts its calls.
class CountingAttempter : public RLErrorRecoveryAttempter
{
public:
  // lastIndex starts at 99 so a test can tell whether the attempter was ever handed an option
  // index.
  explicit CountingAttempter(bool outcome) : outcome(outcome) {}
  bool attemptRecoveryFromError(const RLError &, quint64 optionIndex) override
  {
    ++calls;
    lastIndex = optionIndex;
    return outcome;
  }
  using RLErrorRecoveryAttempter::attemptRecoveryFromError;
  bool outcome;
  int calls = 0;
  quint64 lastIndex = 99;
};

// The inner error has domain "Under" and code 2, and never requires recovery of an error beneath
// it.
RLError underlying(const QString &description, const QString &suggestion = {},
                   RLErrorRecoveryAttempterPtr attempter = nullptr)
{
  return RLRecoverableError::errorWithDomain(
      "Under", 2, description, suggestion, attempter ? QStringList{"Fix"} : QStringList{}, attempter, RLError(), false);
}

} // namespace

TEST(RLRecoverableErrors, TextsOfTheUnderlyingErrorAreMergedOnce)
{
  struct Case
  {
    QString suggestion;
    RLError underlyingError;
    QString description;
    QString recoverySuggestion;
  };
  const Case cases[] = {
      {QString(), RLError(), "Copy failed", ""},
      {"Try again", RLError(), "Copy failed", "Try again"},
      // No suggestions anywhere: the underlying description becomes the suggestion.
      {QString(), underlying("Disk full"), "Copy failed", "Disk full"},
      // A suggestion of its own: the description carries the underlying one in parentheses.
      {"Try again", underlying("Disk full"), "Copy failed (Disk full)", "Try again"},
      // Only the underlying error suggests: its suggestion is taken.
      {QString(), underlying("Disk full", "Free space"), "Copy failed (Disk full)", "Free space"},
  };
  for (const Case &c : cases) {
    const RLError error = RLRecoverableError::errorWithDomain("KLErrorDomain", 1, "Copy failed", c.suggestion, {},
                                                              nullptr, c.underlyingError, false);
    EXPECT_EQ(error.localizedDescription(), c.description);
    EXPECT_EQ(error.localizedRecoverySuggestion(), c.recoverySuggestion);
    EXPECT_EQ(error.underlyingError(), c.underlyingError);
    // The last argument above is false, so none of these errors requires underlying recovery.
    EXPECT_FALSE(RLRecoverableError::requiresUnderlyingRecovery(error));
  }
  // The short overload takes domain, code, description and underlying error, and stores
  // RLRequiresUnderlyingRecoveryKey as false in userInfo.
  const RLError simple = RLRecoverableError::errorWithDomain(KLErrorDomain, 1620, "No result", underlying("Why"));
  EXPECT_EQ(simple.domain(), "KLErrorDomain");
  EXPECT_EQ(simple.userInfo().value(RLRequiresUnderlyingRecoveryKey), QVariant(false));
}

TEST(RLRecoverableErrors, RecoveryRunsTheUnderlyingErrorFirst)
{
  struct Case
  {
    bool underlyingHasAttempter;
    bool underlyingRecovers;
    bool ownAttempter;
    bool ownRecovers;
    bool requiresUnderlying;
    bool canRecover;
    bool recovered;
    int ownCalls;
  };
  // Without the requirement, the underlying attempter runs and the own one still runs after it.
  // Either one succeeding counts as recovered, as the fifth row shows with a failing own
  // attempter.
  const Case cases[] = {
      {false, false, true, true, false, true, true, 1},
      {false, false, false, false, false, false, false, 0},
      {true, true, false, false, false, true, true, 0},
      {true, false, true, true, false, true, true, 1},
      {true, true, true, false, false, true, true, 1},
      // Required underlying recovery: a failed one stops before the own attempter; without an underlying attempter
      // the error offers no recovery at all.
      {true, false, true, true, true, true, false, 0},
      {false, false, true, true, true, false, false, 0},
      {true, true, true, true, true, true, true, 1},
  };
  for (const Case &c : cases) {
    auto underlyingAttempter = std::make_shared<CountingAttempter>(c.underlyingRecovers);
    auto ownAttempter = std::make_shared<CountingAttempter>(c.ownRecovers);
    const RLError under = underlying("Disk full", QString(), c.underlyingHasAttempter ? underlyingAttempter : nullptr);
    const RLError error = RLRecoverableError::errorWithDomain(
        "KLErrorDomain", 1, "Copy failed", QString(), c.ownAttempter ? QStringList{"Retry", "Skip"} : QStringList{},
        c.ownAttempter ? ownAttempter : nullptr, under, c.requiresUnderlying);
    SCOPED_TRACE(testing::Message() << c.underlyingHasAttempter << c.underlyingRecovers << c.ownAttempter
                                    << c.ownRecovers << c.requiresUnderlying);
    ASSERT_EQ(error.canRecover(), c.canRecover);
    if (!error.canRecover())
      continue;
    // Recovery starts with option index 1, and the underlying attempter is expected to receive the
    // same index.
    EXPECT_EQ(error.recoveryAttempter()->attemptRecoveryFromError(error, 1), c.recovered);
    EXPECT_EQ(ownAttempter->calls, c.ownCalls);
    if (c.underlyingHasAttempter) {
      EXPECT_EQ(underlyingAttempter->lastIndex, 1u);
    }
  }
}

TEST(RLRecoverableErrors, OptionsComeFromTheUnderlyingErrorWhenItHasNone)
{
  const RLError under = underlying("Disk full", QString(), std::make_shared<CountingAttempter>(true));
  // With no options of its own, the error takes the underlying "Fix" option and its attempter, so
  // it can recover.
  const RLError error = RLRecoverableError::errorWithDomain("KLErrorDomain", 1, "Copy failed", under);
  EXPECT_EQ(error.localizedRecoveryOptions(), QStringList{"Fix"});
  EXPECT_TRUE(error.canRecover());

  // KLSetErrorBuilderCode places the builder's error in KLErrorDomain; KLSetErrorBuilderCompletion
  // then switches the domain to KLCompletionDomain.
  RLErrorBuilder builder;
  KLSetErrorBuilderCode(builder, 1620);
  EXPECT_EQ(builder.generateError().domain(), KLErrorDomain);
  EXPECT_EQ(builder.code(), 1620);
  KLSetErrorBuilderCompletion(builder, 4);
  EXPECT_EQ(builder.generateError().domain(), KLCompletionDomain);
}
