/*
 * Checks that RLCodableError records an RLError tree and that it survives JSON. A plain error
 * keeps only domain, code and description. Nested underlying errors, failure texts and lists of
 * underlying errors read back equal to what was written, and the description shows the nesting.
 * Malformed or mistyped JSON throws RLErrorException, while null fields and unknown keys are
 * accepted. A very long chain of underlying errors can be released without deep recursion.
 */
#include "foundation/core/RLCodableError.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace velmora;

TEST(RLCodableError, PlainErrorKeepsOnlyItsDescription)
{
  const RLCodableErrorPtr record = RLCodableError::fromError(RLError(NSCocoaErrorDomain, 4));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->domain(), NSCocoaErrorDomain);
  EXPECT_FALSE(record->errorDescription().value_or(QString()).isEmpty());
  EXPECT_FALSE(record->recoverySuggestion() || record->failureReason() || record->localizedFailureError() ||
               record->underlyingError() || record->multipleUnderlyingErrors());
  // Absent optional fields are left out of the JSON, so exactly three keys remain.
  const QJsonObject json = QJsonDocument::fromJson(record->jsonDescription().toUtf8()).object();
  QStringList keys = json.keys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{QStringLiteral("code"), QStringLiteral("domain"), QStringLiteral("errorDescription")}));
  // A null error gives no record at all.
  EXPECT_FALSE(RLCodableError::fromOptionalError(RLError()));
}

TEST(RLCodableError, ErrorTreeSurvivesJson)
{
  const RLError leaf(QStringLiteral("leaf"), 3, {{NSLocalizedDescriptionKey, QStringLiteral("C")}});
  const RLError middle(QStringLiteral("middle"), 2,
                       {{NSLocalizedDescriptionKey, QStringLiteral("B")},
                        {NSUnderlyingErrorKey, QVariant::fromValue(leaf)},
                        {NSLocalizedFailureErrorKey, QStringLiteral("failure")}});
  // top carries description A, recovery suggestion B2, middle as its underlying error and two
  // copies of leaf as its multiple underlying errors.
  const RLError top(
      QStringLiteral("top"), -9,
      {{NSLocalizedDescriptionKey, QStringLiteral("A")},
       {NSLocalizedRecoverySuggestionErrorKey, QStringLiteral("B2")},
       {NSUnderlyingErrorKey, QVariant::fromValue(middle)},
       {NSMultipleUnderlyingErrorsKey, QVariantList{QVariant::fromValue(leaf), QVariant::fromValue(leaf)}}});
  const RLCodableErrorPtr record = RLCodableError::fromError(top);
  const RLCodableErrorPtr read = RLCodableError::errorFromJSONDescription(record->jsonDescription());
  // Equal JSON before and after the round trip shows the whole tree was kept.
  EXPECT_EQ(read->toJson(), record->toJson());
  EXPECT_EQ(read->underlyingError()->underlyingError()->errorDescription(), QStringLiteral("C"));
  EXPECT_EQ(read->underlyingError()->localizedFailureError(), QStringLiteral("failure"));
  EXPECT_EQ(read->multipleUnderlyingErrors()->size(), 2);
  // The description is the error's own text and its suggestion, then each underlying description
  // nested in parentheses: A, B2, then B wrapping C.
  EXPECT_EQ(read->description(), QStringLiteral("A B2(B(C))"));

  // The converted error takes the record type's own domain in place of top, but keeps the code and
  // the underlying chain.
  const RLError asError = read->toError();
  EXPECT_EQ(asError.domain(), RLCodableError::errorDomain());
  EXPECT_EQ(asError.code(), -9);
  EXPECT_EQ(asError.underlyingError().localizedDescription(), QStringLiteral("B"));
}

TEST(RLCodableError, MalformedJsonThrows)
{
  // In order, the failing inputs are: an empty object, non-JSON text, an array, a missing code, a
  // numeric domain, a fractional code, a nested error with no domain, and an unpaired surrogate
  // character.
  const QString cases[] = {
      QStringLiteral("{}"),
      QStringLiteral("not json"),
      QStringLiteral("[1]"),
      QStringLiteral(R"({"domain": "d"})"),
      QStringLiteral(R"({"domain": 1, "code": 1})"),
      QStringLiteral(R"({"domain": "d", "code": 1.5})"),
      QStringLiteral(R"({"domain": "d", "code": 1, "underlyingError": {"code": 2}})"),
      QString(QChar(0xD800)),
  };
  for (const QString &text : cases)
    EXPECT_THROW(RLCodableError::errorFromJSONDescription(text), RLErrorException) << text.toStdString();

  // A null optional field and an unknown key are both accepted.
  const RLCodableErrorPtr minimal = RLCodableError::errorFromJSONDescription(
      QStringLiteral(R"({"domain": "d", "code": 7, "errorDescription": null, "extra": 1})"));
  EXPECT_EQ(minimal->code(), 7);
  EXPECT_FALSE(minimal->errorDescription());
}

TEST(RLCodableError, LongChainIsReleasedWithoutDeepRecursion)
{
  RLCodableErrorPtr chain;
  // Each new record takes the previous one as its underlying error, building a chain 200000 deep.
  for (int i = 0; i < 200000; ++i)
    chain = std::make_shared<RLCodableError>(QStringLiteral("d"), i, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, chain);
  ASSERT_EQ(chain->underlyingError()->code(), 199998);
  chain.reset(); // would overflow the stack if each link released the next from its destructor
  EXPECT_FALSE(chain);
}

TEST(RLCodableError, EncodedDictionary)
{
  EXPECT_EQ(RLEncodedDictionary(QJsonArray{1, 2}).keys(), QStringList{QStringLiteral("jsonObject")});
  const RLCodableError record(QStringLiteral("d"), 1);
  EXPECT_EQ(record.encodedDictionary().value(QStringLiteral("domain")).toString(), QStringLiteral("d"));
}
