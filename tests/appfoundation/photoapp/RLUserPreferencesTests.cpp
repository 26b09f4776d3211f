/*
 * Tests how preference domains are found, read and written. A file path is mapped back to its
 * domain by the folder it lies in. A write replaces the whole domain instead of merging into it.
 * Container domains are read either directly or through an export tool, and the tool must leave no
 * exchange file behind. Location specs turn a library URL into a stored path or bookmark under a
 * key path, and back again. SetUp sends every path into temporary folders through the environment,
 * and TearDown turns the global container-functions switch back on so one test cannot affect the
 * next.
 */
#include "appfoundation/appcontrol/KLLocationDefaultsSpec.h"
#include "appfoundation/appcontrol/RLUserPreferences.h"

#include "foundation/files/CUAlias.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/preferences/PreferencesStore.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class RLUserPreferencesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Points the platform root at a fresh temporary folder, so every preferences path asked for
    // below resolves inside it and no real preferences are touched.
    qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(root.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // XDG runtime folders must be owned by the user with mode 0700, so the permissions are
    // narrowed to match.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The machine identifier fixed here is the one in the ByHost file name of the second case
    // below; that is how a current-host file is recognised.
    ASSERT_TRUE(systemfacts::setFact(QStringLiteral("MachineIdentifier"),
                                     QStringLiteral("11111111-2222-3333-4444-555555555555")));
    // Every test starts with container functions available; only the tests that turn them off go
    // through the export tool.
    RLUserPreferences::setContainerFunctionsAvailable(true);
  }
  void TearDown() override { RLUserPreferences::setContainerFunctionsAvailable(true); }

  static QString exchangeFolder()
  {
    // Folder where the export tool's exchange files would lie, inside the application's runtime
    // folder.
    return RLApplicationRuntimeFolderPath().value_or(QString()) + QStringLiteral("/preferences-exchange");
  }

  QTemporaryDir root;
  QTemporaryDir runtime;
};

TEST_F(RLUserPreferencesTest, FilesAreRecognisedByWhereTheyLie)
{
  // Each case gives a path and what the recognised domain must report: identifier, host, user and
  // whether it is a container.
  const QString user = RLUserPreferences::anyHostUserPrefsPath();
  struct Case
  {
    QString path;
    std::optional<QString> identifier;
    QString host;
    QString userName;
    bool container;
  };
  // A plain file in the user folder is any host and current user; a ByHost file carrying the
  // machine identifier before .plist is current host; the system folder gives any user; the
  // container's own preferences path is flagged as a container.
  const QList<Case> cases{
      {user + QStringLiteral("/com.apple.Photos.plist"), QStringLiteral("com.apple.Photos"), RLPreferencesAnyHost,
       RLPreferencesCurrentUser, false},
      {user + QStringLiteral("/ByHost/com.apple.Photos.11111111-2222-3333-4444-555555555555.plist"),
       QStringLiteral("com.apple.Photos"), RLPreferencesCurrentHost, RLPreferencesCurrentUser, false},
      {RLUserPreferences::anyHostSystemPrefsPath() + QStringLiteral("/x.plist"), QStringLiteral("x"),
       RLPreferencesAnyHost, RLPreferencesAnyUser, false},
      {RLUserPreferences::prefsPathForContainerApplicationID(QStringLiteral("com.apple.Photos")),
       QStringLiteral("com.apple.Photos"), RLPreferencesAnyHost, RLPreferencesCurrentUser, true},
  };
  for (const Case &c : cases) {
    const auto preferences = RLUserPreferences::userPreferencesForPath(c.path);
    ASSERT_TRUE(preferences) << qPrintable(c.path);
    EXPECT_EQ(preferences->applicationID(), c.identifier);
    EXPECT_EQ(preferences->hostName(), c.host);
    EXPECT_EQ(preferences->userName(), c.userName);
    EXPECT_EQ(preferences->isContainer(), c.container);
  }
  // Paths that must not be recognised: a subfolder of the user folder, a non-plist extension,
  // another plist in the container's preferences folder, and a file outside every preferences
  // folder.
  for (const QString &unknown : {user + QStringLiteral("/Sub/x.plist"), user + QStringLiteral("/x.txt"),
                                 RLUserPreferences::containerPathForApplicationID(QStringLiteral("com.apple.Photos")) +
                                     QStringLiteral("/Library/Preferences/other.plist"),
                                 root.path() + QStringLiteral("/elsewhere.plist")})
    EXPECT_FALSE(RLUserPreferences::userPreferencesForPath(unknown)) << qPrintable(unknown);
}

TEST_F(RLUserPreferencesTest, WholeDomainsAreReadAndWrittenEachWay)
{
  const QVariantMap values{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("two")}};
  const RLUserPreferences domain(QStringLiteral("com.example.app"), {}, {}, false, std::nullopt);
  ASSERT_TRUE(domain.writePropertyList(values));
  // The second, smaller dictionary replaces the domain, so b disappears and the integer reads back
  // as qint64.
  ASSERT_TRUE(domain.writePropertyList({{QStringLiteral("a"), 1}}));
  EXPECT_EQ(*domain.readPropertyList(), (QVariantMap{{QStringLiteral("a"), qint64(1)}})) << "a key left out is removed";

  // A domain for any user cannot be written: the write fails with RLErrorDomain code 1004 and no
  // file appears at the any-user path.
  const RLUserPreferences global(QStringLiteral("com.example.app"), {}, RLPreferencesAnyUser, false, std::nullopt);
  auto refused = global.writePropertyList(values);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), QStringLiteral("RLErrorDomain"));
  EXPECT_EQ(refused.error().code(), 1004);
  EXPECT_FALSE(QFile::exists(preferences::pathForDomain(
      {QStringLiteral("com.example.app"), preferences::Host::Any, preferences::User::Any, false})));

  // Containers: directly, and through the export tool when the service cannot reach them; both agree and the tool
  // leaves no exchange file behind.
  const RLUserPreferences container(QStringLiteral("com.example.sandboxed"), {}, RLPreferencesAnyUser, true,
                                    std::nullopt);
  // With the container flag set, the same any-user setting that was refused above no longer blocks
  // the write.
  ASSERT_TRUE(container.writePropertyList(values)) << "the user does not matter for a container";
  EXPECT_EQ(container.readPropertyList()->value(QStringLiteral("b")), QStringLiteral("two"));
  // From here on container reads go through the export tool, and their result must equal a direct
  // read of the container's defaults.
  RLUserPreferences::setContainerFunctionsAvailable(false);
  auto throughTool = container.readPropertyList();
  ASSERT_TRUE(throughTool) << qPrintable(throughTool.error().longDescription());
  EXPECT_EQ(*throughTool, *container.readContainerDefaultsDirect());
  EXPECT_TRUE(QDir(exchangeFolder()).entryList(QDir::Files).isEmpty());
  // The exchange folder must not be readable by group or others, nor searchable by others.
  EXPECT_EQ(QFile::permissions(exchangeFolder()) & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther),
            QFile::Permissions());

  // A plain file: written atomically in binary form; an array in it is an error, not an empty dictionary.
  const QString file = root.path() + QStringLiteral("/library/com.apple.Photos.plist");
  // Only the parent folder is made; the plist file does not exist yet, and the first read must
  // treat it as empty.
  QDir().mkpath(QFileInfo(file).path());
  const auto plain = RLUserPreferences::withPlistFilePath(file);
  EXPECT_TRUE(plain->readPropertyList()->isEmpty()) << "a missing file holds nothing yet";
  ASSERT_TRUE(plain->writePropertyList(values));
  EXPECT_EQ(plain->readPropertyList()->size(), 2);
  // Overwrites the file with an XML array; reading must then fail instead of returning an empty
  // dictionary.
  ASSERT_TRUE(RLPropertyList::writeFile(QVariantList{1, 2}, file, RLPropertyListFormat::XML));
  EXPECT_FALSE(plain->readPropertyList());
}

TEST_F(RLUserPreferencesTest, AFailedToolRunIsAnErrorAndLeavesNothingBehind)
{
  // /bin/false exits with status 1, which the read reports as a POSIX error carrying that code.
  qputenv("VELMORA_DEFAULTS_TOOL", "/bin/false");
  RLUserPreferences::setContainerFunctionsAvailable(false);
  // The container folder exists, so the failure checked below comes from the tool run.
  QDir().mkpath(RLUserPreferences::containerPathForApplicationID(QStringLiteral("com.example.sandboxed")));
  const RLUserPreferences container(QStringLiteral("com.example.sandboxed"), {}, {}, true, std::nullopt);
  auto read = container.readPropertyList();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(read.error().code(), 1);
  // A write through the failing tool fails too, and neither run leaves an exchange file.
  EXPECT_FALSE(container.writePropertyList({{QStringLiteral("a"), 1}}));
  EXPECT_TRUE(QDir(exchangeFolder()).entryList(QDir::Files).isEmpty());
  qunsetenv("VELMORA_DEFAULTS_TOOL");
}

TEST_F(RLUserPreferencesTest, LocationSpecsReadAndBuildPathsAndBookmarks)
{
  // A path spec stores the library as a plain path at key path A.B, which is a dictionary A
  // holding the key B.
  const KLLocationDefaultsSpec path(QStringLiteral("com.apple.Photos"),
                                    RLKeyPath::fromKeyPathString(QStringLiteral("A.B")),
                                    KLLocationDefaultsDataType::path);
  const QUrl library = QUrl::fromLocalFile(root.path() + QStringLiteral("/Pictures/L.photoslibrary"));
  const QVariantMap values = path.defaultsValuesForURL(library);
  EXPECT_EQ(values.value(QStringLiteral("A")).toMap().value(QStringLiteral("B")), library.toLocalFile());
  EXPECT_EQ(*path.fetchLocationURLFromDictionary(values), library);
  // A stored path starting with ~ is expanded to the home folder.
  EXPECT_EQ(path.fetchLocationURLFromDictionary(
                    {{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), QStringLiteral("~/Pictures/X")}}}})
                ->toLocalFile(),
            QDir::homePath() + QStringLiteral("/Pictures/X"));
  // A missing value and a non-string value are both errors, and each description names the value
  // found: null, then 5.
  auto missing = path.fetchLocationURLFromDictionary({});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().localizedDescription().startsWith(QStringLiteral("Unexpected value null for defaults spec ")));
  auto number = path.fetchLocationURLFromDictionary({{QStringLiteral("A"), QVariantMap{{QStringLiteral("B"), 5}}}});
  EXPECT_TRUE(
      number.error().localizedDescription().startsWith(QStringLiteral("Unexpected value 5 for defaults spec ")));
  // An empty URL gives nothing to store.
  EXPECT_TRUE(path.defaultsValuesForURL(QUrl()).isEmpty());

  // A bookmark resolves while the library is there and still names its path when it has gone.
  QDir().mkpath(library.toLocalFile());
  // A bookmark spec stores data under the single key Bookmark; after the folder is removed the
  // bookmark still yields the old path, while bytes that are not a bookmark fail.
  const KLLocationDefaultsSpec bookmark(QStringLiteral("com.apple.Photos"), RLKeyPath({QStringLiteral("Bookmark")}),
                                        KLLocationDefaultsDataType::bookmarkData);
  const QVariantMap stored = bookmark.defaultsValuesForURL(library);
  ASSERT_EQ(stored.value(QStringLiteral("Bookmark")).typeId(), QMetaType::QByteArray);
  EXPECT_EQ(*bookmark.fetchLocationURLFromDictionary(stored), library);
  QDir(library.toLocalFile()).removeRecursively();
  EXPECT_EQ(bookmark.fetchLocationURLFromDictionary(stored)->toLocalFile(), library.toLocalFile());
  EXPECT_FALSE(bookmark.fetchLocationURLFromDictionary({{QStringLiteral("Bookmark"), QByteArray("junk")}}));

  // Decoding.
  const QVariantMap good{{QStringLiteral("defaultsDomain"), QStringLiteral("d")},
                         {QStringLiteral("defaultsKeyPath"), QVariantList{QStringLiteral("k")}},
                         {QStringLiteral("dataType"), 1}};
  // A spec dictionary needs a domain string, a key path given as a list, and a data type; type 1
  // is accepted, type 2 is rejected, and so is a key path given as a bare string.
  ASSERT_TRUE(KLLocationDefaultsSpec::decodeSpecFromDictionary(good));
  QVariantMap badType = good;
  badType.insert(QStringLiteral("dataType"), 2);
  EXPECT_FALSE(KLLocationDefaultsSpec::decodeSpecFromDictionary(badType));
  QVariantMap badPath = good;
  badPath.insert(QStringLiteral("defaultsKeyPath"), QStringLiteral("k"));
  EXPECT_FALSE(KLLocationDefaultsSpec::decodeSpecFromDictionary(badPath));
}

} // namespace
