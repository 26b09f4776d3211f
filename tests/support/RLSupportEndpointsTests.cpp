/*
 * Tests loading support endpoint settings from a JSON file named in the environment, where
 * environment values override the file. Also tests the checks that refuse incomplete or plain-http
 * settings, and the refusal of malformed files.
 */
#include "support/RLSupportEndpoints.h"

#include "TestSupport.h"

#include <QTemporaryDir>

namespace velmora {
namespace {

TEST(RLSupportEndpointsTests, ReadsTheFileThenTheEnvironment)
{
  QTemporaryDir folder;
  const QString path = folder.filePath("support.json");
  ASSERT_TRUE(
      test::writeFileBytes(path, R"({"helpDeskURL": "https://desk.example.test", "agentAddress": "agent@example.test",
      "apiToken": "FAKE", "bucketName": "from-file", "requestTimeoutSeconds": 2.5, "idleTimeoutSeconds": -1})"));
  QProcessEnvironment environment;
  environment.insert("VELMORA_SUPPORT_CONFIG", path);
  // The bucket is set in both the file and the environment, and the environment value wins.
  environment.insert("VELMORA_SUPPORT_BUCKET", "from-environment");
  const RLSupportEndpoints endpoints = EXPECT_VALUE(RLSupportEndpoints::load(environment));
  EXPECT_EQ(endpoints.helpDeskURL, QUrl("https://desk.example.test"));
  EXPECT_EQ(endpoints.apiToken, "FAKE");
  EXPECT_EQ(endpoints.bucketName, "from-environment");
  // 2.5 seconds in the file becomes 2500 ms.
  EXPECT_EQ(endpoints.requestTimeout, std::chrono::milliseconds(2500));
  // A time-out that would fail every request at once keeps its default.
  EXPECT_EQ(endpoints.idleTimeout, std::chrono::milliseconds(60000));
  EXPECT_FALSE(endpoints.helpDeskConfigurationError());
}

TEST(RLSupportEndpointsTests, RefusesIncompleteOrPlainHttpSettingsWithoutNamingSecrets)
{
  RLSupportEndpoints endpoints;
  // An empty set of endpoints fails both the help-desk check and the upload check.
  EXPECT_EQ(endpoints.helpDeskConfigurationError().code(), 1008);
  EXPECT_EQ(endpoints.uploadConfigurationError().domain(), RLErrorDomain);

  endpoints.helpDeskURL = QUrl("http://127.0.0.1:9");
  endpoints.agentAddress = "agent@example.test";
  endpoints.apiToken = "SECRET-TOKEN";
  const RLError plain = endpoints.helpDeskConfigurationError();
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain.localizedFailureReason().contains("https")) << qPrintable(plain.localizedFailureReason());
  // The reason names https, but no description may include the token.
  EXPECT_FALSE(plain.longDescription().contains("SECRET-TOKEN"));
  endpoints.allowPlainHttp = true;
  EXPECT_FALSE(endpoints.helpDeskConfigurationError());
  endpoints.apiToken.clear();
  EXPECT_TRUE(endpoints.helpDeskConfigurationError().localizedFailureReason().contains("apiToken"));
}

TEST(RLSupportEndpointsTests, RejectsMalformedFiles)
{
  // A top-level array, a non-http scheme and a missing file are each refused.
  EXPECT_FALSE(RLSupportEndpoints::fromJson("[1]"));
  EXPECT_FALSE(RLSupportEndpoints::fromJson("{\"helpDeskURL\": \"ftp://x\"}"));
  EXPECT_FALSE(RLSupportEndpoints::fromFile("/nonexistent/support.json"));
}

} // namespace
} // namespace velmora
