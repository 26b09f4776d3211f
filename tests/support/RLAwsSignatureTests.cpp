// The request signing against the worked examples that the storage service publishes for signature version 4:
// "Signature Calculations for the Authorization Header: Transferring Payload in a Single Chunk" (Amazon S3 API
// Reference; examples "GET Object", "PUT Object" and "GET Bucket (List Objects)", bucket "examplebucket",
// 24 May 2013) and the signing-key example of "Examples of how to derive a signing key for Signature Version 4"
// (AWS General Reference). The keys are the documents' published example keys, not credentials.
#include "support/RLAwsSignature.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace velmora {
namespace {

const RLAwsCredentials kExampleCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {}};
const QByteArray kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QDateTime may24th2013()
{
  return QDateTime(QDate(2013, 5, 24), QTime(0, 0), QTimeZone::utc());
}

struct PublishedExample
{
  const char *name;
  RLAwsRequestToSign request;
  QByteArray signedHeaders;
  QByteArray signature;
};

TEST(RLAwsSignatureTests, SignsThePublishedExamplesOfTheStorageService)
{
  const QByteArray date = "20130524T000000Z";
  const QList<PublishedExample> examples = {
      {"GET Object",
       {"GET",
        "/test.txt",
        {},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", kEmptyPayloadHash},
         {"x-amz-date", date}},
        kEmptyPayloadHash},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object",
       {"PUT",
        "/" + RLAwsUriEncode("test$file.text", true),
        {},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-date", date},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256", RLSha256Hex("Welcome to Amazon S3.")}},
        RLSha256Hex("Welcome to Amazon S3.")},
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket (List Objects)",
       {"GET",
        "/",
        {{"prefix", "J"}, {"max-keys", "2"}},
        {{"Host", "examplebucket.s3.amazonaws.com"}, {"x-amz-date", date}, {"x-amz-content-sha256", kEmptyPayloadHash}},
        kEmptyPayloadHash},
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const PublishedExample &example : examples) {
    SCOPED_TRACE(example.name);
    const QByteArray authorization =
        RLAwsSignature::authorization(example.request, kExampleCredentials, "us-east-1", "s3", may24th2013());
    EXPECT_EQ(authorization.toStdString(),
              ("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,SignedHeaders=" +
               example.signedHeaders + ",Signature=" + example.signature)
                  .toStdString());
  }
  // The published digest of the PUT example's body.
  EXPECT_EQ(RLSha256Hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST(RLAwsSignatureTests, DerivesThePublishedSigningKey)
{
  const QByteArray key =
      RLAwsSignature::signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
  EXPECT_EQ(key.toHex(), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(RLAwsSignatureTests, EncodesKeysByteByByte)
{
  EXPECT_EQ(RLAwsUriEncode("a b/c~d_e.f-g", true), "a%20b/c~d_e.f-g");
  EXPECT_EQ(RLAwsUriEncode("a b/c", false), "a%20b%2Fc");
  EXPECT_EQ(RLAwsUriEncode(QString::fromUtf8("zoë+*").toUtf8(), true), "zo%C3%AB%2B%2A");
}

TEST(RLAwsSignatureTests, StreamedDigestEqualsTheOneShotDigest)
{
  const QByteArray data(300000, 'x');
  RLSha256 digest;
  for (qsizetype at = 0; at < data.size(); at += 7777)
    digest.addData(QByteArrayView(data.constData() + at, std::min<qsizetype>(7777, data.size() - at)));
  EXPECT_EQ(digest.finalHex(), RLSha256Hex(data));
}

} // namespace
} // namespace velmora
