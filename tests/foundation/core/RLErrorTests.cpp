#include "foundation/core/RLError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(RLError, UserCancellationIsTheDomainAndCodeTogether)
{
  struct Case { QString domain; qint64 code; bool cancelled; };
  const Case cases[] = {
    {NSOSStatusErrorDomain, -128, true},  {NSCocoaErrorDomain, 3072, true}, {NSPOSIXErrorDomain, ECANCELED, true},
    {NSPOSIXErrorDomain, 89, ECANCELED == 89}, {RLErrorDomain, 1002, true}, {RLErrorDomain, 1003, false},
    {NSCocoaErrorDomain, -128, false},     {QStringLiteral("rlerrordomain"), 1002, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RLError(c.domain, c.code).isUserCancelledError(), c.cancelled) << c.domain.toStdString() << c.code;
}

TEST(RLError, NestedUnderlyingErrorAndStyle)
{
  const RLError inner(NSPOSIXErrorDomain, ENOSPC, {{NSLocalizedDescriptionKey, QStringLiteral("Disk full")}});
  const RLError outer(RLErrorDomain, 7, {{NSUnderlyingErrorKey, QVariant::fromValue(inner)}});
  EXPECT_EQ(outer.underlyingError(), inner);
  EXPECT_EQ(outer.errorStyle(), 2);
  EXPECT_EQ(outer.withUserInfoValue(RLErrorStyleKey, 0).errorStyle(), 0);
  EXPECT_TRUE(outer.longDescription().contains(QStringLiteral("Disk full")));
  EXPECT_TRUE(RLError().isNull());
  EXPECT_TRUE(outer.localizedDescription().contains(QStringLiteral("RLErrorDomain")));
}

TEST(RLError, CurrentExceptionBecomesAnError)
{
  try {
    throw RLErrorException(RLError(RLErrorDomain, 1002));
  } catch (...) {
    EXPECT_TRUE(RLErrorFromCurrentException().isUserCancelledError());
  }
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    const RLError error = RLErrorFromCurrentException();
    EXPECT_EQ(error.code(), RLErrorExceptionCaught);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("boom"));
  }
}
