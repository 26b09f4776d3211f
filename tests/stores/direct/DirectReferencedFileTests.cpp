// Referenced originals: the path a bookmark stores, read as untrusted bytes, and the choice between the recorded
// volume and the bookmark's path.
#include "stores/direct/KLDirectReferencedFile.h"
#include "tests/stores/direct/DirectBookmarkTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace velmora {
namespace {

TEST(DirectReferencedFile, TheBookmarksPathIsReadWithinItsBytes)
{
  const QByteArray whole =
      test::bookmark({QStringLiteral("Users"), QStringLiteral("Shared"), QStringLiteral("Été.jpg")});
  EXPECT_EQ(KLBookmarkDataPath(whole), QStringLiteral("/Users/Shared/Été.jpg"));

  struct Case
  {
    const char *what;
    QByteArray bytes;
  };
  const QList<Case> refused = {
      {"empty", QByteArray()},
      {"not a bookmark", QByteArray("alias") + whole.mid(5)},
      {"cut short", whole.left(whole.size() - 20)},
      {"climbing component", test::bookmark({QStringLiteral("Users"), QStringLiteral(".."), QStringLiteral("etc")})},
      {"component with a slash", test::bookmark({QStringLiteral("a/b")})},
      {"empty component", test::bookmark({QStringLiteral("Users"), QString()})},
      {"table linked to itself",
       test::bookmark({QStringLiteral("x")}, 1).replace(QByteArray("\x04\x10\0\0", 4), QByteArray("\x05\x10\0\0", 4))},
  };
  for (const Case &c : refused)
    EXPECT_FALSE(KLBookmarkDataPath(c.bytes)) << c.what;
  // Every cut of a whole bookmark is refused or read, never read past its end (the sanitizer watches).
  for (qsizetype size = 0; size < whole.size(); ++size)
    (void)KLBookmarkDataPath(whole.left(size));
}

TEST(DirectReferencedFile, TheVolumeComesFirstThenTheBookmarksPathAndOnlyRegularFiles)
{
  QTemporaryDir dir;
  const QString volume = dir.filePath(QStringLiteral("Volume"));
  ASSERT_TRUE(test::writeFileBytes(volume + QStringLiteral("/Users/me/IMG_1.JPG"), "on the volume"));
  const QString elsewhere = dir.filePath(QStringLiteral("Elsewhere/IMG_1.JPG"));
  ASSERT_TRUE(test::writeFileBytes(elsewhere, "where the bookmark says"));
  const QString pipe = dir.filePath(QStringLiteral("Volume/Users/me/pipe.JPG"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

  const QString uuid = QStringLiteral("488E6547-C65C-4C66-A6BB-F872C120B0BE");
  auto mounted = [&](const QString &wanted) -> std::optional<QString> {
    return wanted.compare(uuid, Qt::CaseInsensitive) == 0 ? std::optional<QString>(volume) : std::nullopt;
  };
  auto none = [](const QString &) -> std::optional<QString> { return std::nullopt; };
  const QByteArray toElsewhere = test::bookmark(elsewhere.mid(1).split(u'/'));

  auto path = [](const std::optional<QUrl> &url) { return url ? url->toLocalFile() : QStringLiteral("none"); };
  const KLReferencedFileRecord onVolume{toElsewhere, QStringLiteral("Users/me/IMG_1.JPG"), uuid.toLower()};
  EXPECT_EQ(path(KLReferencedFileURL(onVolume, mounted)), volume + QStringLiteral("/Users/me/IMG_1.JPG"));
  // The volume is not mounted: the bookmark's path.
  EXPECT_EQ(path(KLReferencedFileURL(onVolume, none)), elsewhere);
  // A pipe where the file should be is passed over, and so is a relative path that climbs off the volume.
  EXPECT_EQ(path(KLReferencedFileURL({toElsewhere, QStringLiteral("Users/me/pipe.JPG"), uuid}, mounted)), elsewhere);
  EXPECT_EQ(path(KLReferencedFileURL({toElsewhere, QStringLiteral("../Elsewhere/IMG_1.JPG"), uuid}, mounted)),
            elsewhere);
  // Neither leads to a file.
  EXPECT_EQ(path(KLReferencedFileURL(
                {test::bookmark({QStringLiteral("nowhere.jpg")}), QStringLiteral("gone.jpg"), uuid}, mounted)),
            QStringLiteral("none"));
  EXPECT_EQ(path(KLReferencedFileURL({QByteArray(), QString(), QString()}, mounted)), QStringLiteral("none"));
}

} // namespace
} // namespace velmora
