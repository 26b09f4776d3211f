/*
 * Checks what RLErrorBuilder writes into the errors it generates. Domain and code alone give an
 * empty userInfo, setting an absent text removes its entry, and an error with no domain falls back
 * to RLErrorDomain. Recovery option titles and handlers stay paired. Errors from the same builder
 * share one attempter, which stores the follow-up error that findRecoveryError later finds, even
 * through underlying errors. buildError wraps an error by prefixing its description and keeping
 * its domain, code and style.
 */
#include "foundation/core/RLErrorBuilder.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RLErrorBuilder, DomainAndCodeOnlyGiveEmptyUserInfo)
{
  RLErrorBuilder builder;
  builder.setDomain(QStringLiteral("D"));
  builder.setCode(3);
  // With no texts set, userInfo stays empty. The generated error reports style 2 while the builder
  // itself still reports 0.
  const RLError error = builder.generateError();
  EXPECT_TRUE(error.userInfo().isEmpty());
  EXPECT_EQ(error.errorStyle(), 2);
  EXPECT_EQ(builder.errorStyle(), 0);
  EXPECT_TRUE(builder.description().contains(QStringLiteral(": error = <RLError:")));

  builder.setErrorStyle(1);
  builder.setLocalizedDescription(QStringLiteral("text"));
  builder.setLocalizedDescription(QString()); // an absent value removes the entry
  EXPECT_EQ(builder.generateError().errorStyle(), 1);
  EXPECT_FALSE(builder.generateError().userInfo().contains(NSLocalizedDescriptionKey));
}

TEST(RLErrorBuilder, OptionsStayParallelAndErrorsKeepTheirOptions)
{
  RLErrorBuilder builder;
  builder.setDomain(QStringLiteral("D"));
  builder.addRecoveryOptionWithTitle(QStringLiteral("Retry"), [](const RLError &) {
    return RLError::errorWithDescription(QStringLiteral("follow-up"));
  });
  // first is generated before Ignore is added, so it keeps one option while second gets two.
  const RLError first = builder.generateError();
  builder.addRecoveryOptionWithTitle(QStringLiteral("Ignore")); // no handler: answers none
  const RLError second = builder.generateError();

  EXPECT_EQ(first.localizedRecoveryOptions(), QStringList{QStringLiteral("Retry")});
  EXPECT_EQ(first.recoveryBlocks()->size(), 1);
  EXPECT_EQ(second.localizedRecoveryOptions().size(), 2);
  EXPECT_EQ(second.recoveryBlocks()->size(), 2);
  // One attempter per error, installed by the first option.
  EXPECT_EQ(first.recoveryAttempter(), second.recoveryAttempter());

  const RLErrorRecoveryAttempterPtr attempter = second.recoveryAttempter();
  // Index 1 is Ignore, which has no handler: it counts as recovered and stores no follow-up error.
  EXPECT_TRUE(attempter->attemptRecoveryFromError(second, 1));
  EXPECT_TRUE(attempter->recoveryError().isNull());
  EXPECT_TRUE(second.findRecoveryError().isNull());

  bool reported = false;
  // Index 0 runs the Retry handler. Its returned error becomes the attempter's follow-up error,
  // seen through second, and the callback receives true.
  attempter->attemptRecoveryFromError(second, 0, [&](bool recovered) { reported = recovered; });
  EXPECT_TRUE(reported);
  EXPECT_EQ(second.findRecoveryError().localizedDescription(), QStringLiteral("follow-up"));

  // An index past the options runs nothing and keeps the earlier follow-up error.
  EXPECT_FALSE(attempter->attemptRecoveryFromError(second, 2));
  EXPECT_EQ(attempter->recoveryError().localizedDescription(), QStringLiteral("follow-up"));

  // After clearing, the error carries no options or blocks, yet canRecover still answers true.
  builder.clearRecoveryOptionsAndBlocks();
  const RLError cleared = builder.generateError();
  EXPECT_TRUE(cleared.localizedRecoveryOptions().isEmpty());
  EXPECT_FALSE(cleared.recoveryBlocks().has_value());
  EXPECT_TRUE(cleared.canRecover());
}

TEST(RLErrorBuilder, FindRecoveryErrorWalksDownTheUnderlyingErrors)
{
  const RLError inner = RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &b) {
    b.setDomain(QStringLiteral("inner"));
    b.addRecoveryOptionWithTitle(QStringLiteral("Fix"), [](const RLError &) {
      return RLError::errorWithDescription(QStringLiteral("from inner"));
    });
  });
  const RLError outer = RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &b) {
    b.setDomain(QStringLiteral("outer"));
    b.setUnderlyingError(inner);
    b.addRecoveryOptionWithTitle(QStringLiteral("Nothing"));
  });
  EXPECT_EQ(outer.underlyingAttempter(), inner.recoveryAttempter());
  // Outer's option has no handler and stores nothing; inner's stores "from inner". Outer's
  // findRecoveryError then reaches it through the underlying error.
  outer.recoveryAttempter()->attemptRecoveryFromError(outer, 0);
  inner.recoveryAttempter()->attemptRecoveryFromError(inner, 0);
  EXPECT_EQ(outer.findRecoveryError().localizedDescription(), QStringLiteral("from inner"));
}

TEST(RLErrorBuilder, WrappingAnError)
{
  const RLError diskFull(NSPOSIXErrorDomain, ENOSPC,
                         {{NSLocalizedDescriptionKey, QStringLiteral("Disk full")}, {RLErrorStyleKey, qint64(0)}});
  // An empty prefix returns the error unchanged.
  EXPECT_EQ(RLErrorBuilder::buildError(diskFull, QString()), diskFull);

  const RLError wrapped = RLErrorBuilder::buildError(diskFull, QStringLiteral("Import failed"));
  // The prefix and the old description are joined with ": ", and the domain, code and style carry
  // over from the wrapped error.
  EXPECT_EQ(wrapped.localizedDescription(), QStringLiteral("Import failed: Disk full"));
  EXPECT_EQ(wrapped.domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(wrapped.code(), ENOSPC);
  EXPECT_EQ(wrapped.errorStyle(), 0);
}

TEST(RLErrorBuilder, ErrorWithoutADomainIsStillAnError)
{
  // A caller that fills only code and texts must not get a "none" error, which callers read as success.
  const RLError error = RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &b) {
    b.setCode(7);
    b.setLocalizedDescription(QStringLiteral("Could not read the library"));
  });
  EXPECT_FALSE(error.isNull());
  // With no domain set, the error falls back to RLErrorDomain.
  EXPECT_EQ(error.domain(), RLErrorDomain);
  EXPECT_EQ(error.code(), 7);
  EXPECT_TRUE(RLErrorBuilder().domain().isEmpty()); // the builder itself still has no domain of its own
}
