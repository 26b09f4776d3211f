/*
 * Exercises RLUserDefaults, a per-domain key/value store kept as a plist file named after the
 * domain inside a given folder. Reads resolve through three layers: argument values set for this
 * process, then persistent values from the file, then registered defaults, which live in memory
 * only. Writes go to the file, and values with no property-list form are refused. Observers added
 * with addObserver or observeKeyPath hear each change of a key's effective value, including
 * changes another store writes to the same file. Further cases cover typed readers, raw-value
 * enums, defaults files, bundles and named domains.
 */
#include "foundation/defaults/RLBundle.h"
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <thread>

using namespace velmora;

namespace {

// Integer raw values let rawRepresentable store a Mode as a number, so the stored 2 reads back as
// List.
enum class Mode : qint64 { Grid = 1, List = 2 };

// A text-based raw value type.
struct Colour
{
  QString raw;
  // Only the texts red and blue make a Colour; any other text yields nullopt, so reading the
  // stored text 12 as a Colour falls back to the default the caller passes.
  static std::optional<Colour> fromRawValue(const QString &s)
  {
    if (s == "red" || s == "blue")
      return Colour{s};
    return std::nullopt;
  }
  QString rawValue() const { return raw; }
};

} // namespace

TEST(RLUserDefaults, PersistentValuesOverRegisteredOnesAndSurviveReopening)
{
  QTemporaryDir dir;
  {
    // This store is destroyed at the end of the block, so every check on the file below runs after
    // it is gone.
    RLUserDefaults defaults("com.example.app", dir.path());
    defaults.registerDefaults({{"batchSize", 50}, {"name", QString("registered")}});
    EXPECT_EQ(defaults.integerForKey("batchSize"), 50);
    defaults.setIntegerForKey("batchSize", 80);
    EXPECT_TRUE(defaults.setObjectForKey("list", QStringList{"a", "b"}));
    EXPECT_EQ(defaults.integerForKey("batchSize"), 80);
    // Removing the persistent 80 uncovers the registered 50 rather than leaving the key empty.
    defaults.removeObjectForKey("batchSize");
    EXPECT_EQ(defaults.integerForKey("batchSize"), 50);
    defaults.setBoolForKey("flag", true);
    // A value with no property-list form is refused and changes nothing.
    EXPECT_FALSE(defaults.setObjectForKey("point", QVariant::fromValue(QPoint(1, 1))));
  }
  const QString file = dir.filePath("com.example.app.plist");
  struct stat st = {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  // The file must be readable and writable by its owner only, so its permission bits must equal
  // exactly 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RLUserDefaults reopened("com.example.app", dir.path());
  EXPECT_TRUE(reopened.boolForKey("flag"));
  EXPECT_EQ(reopened.stringArrayForKey("list"), std::optional<QStringList>(QStringList{"a", "b"}));
  EXPECT_FALSE(reopened.objectForKey("batchSize").isValid()); // registration is not persisted
  EXPECT_FALSE(reopened.objectForKey("point").isValid());
  // Only the domain's plist may remain in the folder, so no helper file from saving is left
  // behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"com.example.app.plist"});
}

TEST(RLUserDefaults, ArgumentValuesWinForThisProcessOnlyAndAreNeverWritten)
{
  QTemporaryDir dir;
  RLUserDefaults defaults("com.example.app", dir.path());
  defaults.registerDefaults({{"hashType", 3}});
  // The persistent 2 sits over the registered 3, so the observer starts from an effective value of
  // 2.
  EXPECT_TRUE(defaults.setObjectForKey("hashType", 2));
  QList<QVariant> heard;
  const RLObservationToken token =
      defaults.addObserver("hashType", [&](const QString &, const QVariant &v) { heard.append(v); });

  // The argument layer sits above both other layers, so reads and dictionaryRepresentation now see
  // 5, and the observer hears 5.
  EXPECT_TRUE(defaults.setArgumentValue("hashType", 5));
  EXPECT_EQ(defaults.integerForKey("hashType"), 5);
  EXPECT_EQ(defaults.dictionaryRepresentation().value("hashType"), QVariant(qint64(5)));
  // Persistent changes under an argument value are stored but do not change what this process reads.
  EXPECT_TRUE(defaults.setObjectForKey("hashType", 1));
  EXPECT_EQ(defaults.integerForKey("hashType"), 5);
  // Argument values follow the same property-list rule as persistent ones, so a QPoint is refused.
  EXPECT_FALSE(defaults.setArgumentValue("other", QVariant::fromValue(QPoint(1, 1))));

  // A second store on the same folder sees only the file, which holds the persistent 1 and no
  // argument values.
  RLUserDefaults reader("com.example.app", dir.path());
  EXPECT_EQ(reader.integerForKey("hashType"), 1);
  EXPECT_FALSE(reader.objectForKey("other").isValid());

  // An invalid QVariant clears the argument value and exposes the persistent 1, which is the
  // observer's second change. The write of 1 made under the argument was not heard, because the
  // effective value stayed at 5.
  EXPECT_TRUE(defaults.setArgumentValue("hashType", QVariant()));
  EXPECT_EQ(defaults.integerForKey("hashType"), 1);
  EXPECT_EQ(heard, (QList<QVariant>{qint64(5), qint64(1)}));
}

TEST(RLUserDefaults, TypedReadersConvertLikeThePlatform)
{
  QTemporaryDir dir;
  RLUserDefaults d("typed", dir.path());
  EXPECT_TRUE(d.setObjectForKey("yesText", QString("YES")));
  EXPECT_TRUE(d.setObjectForKey("numberText", QString("12")));
  EXPECT_TRUE(d.setObjectForKey("colour", QString("blue")));
  // Read as an integer, 3.7 truncates to 3, but read as text it comes back as 3.7.
  EXPECT_TRUE(d.setObjectForKey("real", 3.7));
  EXPECT_TRUE(d.setObjectForKey("mixed", QVariantList{QString("a"), 1}));
  d.setURLForKey("url", QUrl::fromLocalFile("/x/y"));
  EXPECT_TRUE(d.boolForKey("yesText"));
  EXPECT_EQ(d.integerForKey("numberText"), 12);
  EXPECT_EQ(d.integerForKey("real"), 3);
  EXPECT_EQ(d.stringForKey("real"), "3.7");
  // A text that is not a number reads as integer 0.
  EXPECT_EQ(d.integerForKey("colour"), 0);
  // A list with a non-string element is not a string array, and since it is not a map it reads as
  // an empty dictionary.
  EXPECT_FALSE(d.stringArrayForKey("mixed").has_value());
  EXPECT_TRUE(d.dictionaryForKey("mixed").isEmpty());
  EXPECT_EQ(d.URLForKey("url"), QUrl::fromLocalFile("/x/y"));

  // Raw-value storage: a text read for an integer-based type yields the default.
  EXPECT_EQ(d.rawRepresentable("colour", Mode::Grid), Mode::Grid);
  d.setRawRepresentableForKey("mode", std::optional<Mode>(Mode::List));
  EXPECT_EQ(d.rawRepresentable("mode", Mode::Grid), Mode::List);
  // blue is a valid Colour, so the stored text beats the default red. The 12 in numberText is not
  // a valid Colour, so the default is returned.
  EXPECT_EQ(d.rawRepresentable("colour", Colour{"red"}).raw, "blue");
  EXPECT_EQ(d.rawRepresentable("numberText", Colour{"red"}).raw, "red");
  // An empty optional removes the key rather than storing a null.
  d.setRawRepresentableForKey("mode", std::optional<Mode>());
  EXPECT_FALSE(d.objectForKey("mode").isValid());
}

TEST(RLUserDefaults, ObserversHearChangesIncludingThoseOfAnotherWriter)
{
  QTemporaryDir dir;
  RLUserDefaults mine("shared.domain", dir.path());
  RLUserDefaults other("shared.domain", dir.path()); // stands for another process writing the same file
  QList<std::pair<QString, QVariant>> heard;
  const RLObservationToken token = mine.addObserver("key", [&](const QString &k, const QVariant &v) {
    heard.append({k, v});
  });
  quint64 allCount = 0;
  const RLObservationToken all = mine.addObserver({}, [&](const QString &, const QVariant &) { ++allCount; });

  EXPECT_TRUE(mine.setObjectForKey("key", QString("one")));
  EXPECT_TRUE(mine.setObjectForKey("key", QString("one"))); // unchanged: not reported
  EXPECT_TRUE(mine.setObjectForKey("unrelated", 1));
  mine.registerDefaults({{"key", QString("shadowed")}}); // effective value unchanged: not reported
  // The other store writes two to the shared file; mine picks it up at synchronize and reports it
  // as a change of key.
  EXPECT_TRUE(other.setObjectForKey("key", QString("two")));
  mine.synchronize();
  other.removeObjectForKey("key");
  EXPECT_EQ(mine.stringForKey("key"), "shadowed"); // the read notices the new file
  // Once this token is cancelled, the write of three reaches only the catch-all observer.
  token.cancel();
  EXPECT_TRUE(mine.setObjectForKey("key", QString("three")));
  const QList<std::pair<QString, QVariant>> expected{
      {"key", QString("one")}, {"key", QString("two")}, {"key", QString("shadowed")}};
  EXPECT_EQ(heard, expected);
  // The catch-all observer hears five changes: one, unrelated, two, shadowed and three.
  EXPECT_EQ(allCount, 5u);
}

TEST(RLUserDefaults, ObserverTokensEndTheirCallbacksAndMayOutliveTheStore)
{
  QTemporaryDir dir;
  int heard = 0;
  RLObservationToken outliving;
  {
    RLUserDefaults defaults("token.domain", dir.path());
    {
      // This callback lives only as long as its token. Leaving the block ends it, so the write of
      // 2 is not heard.
      const RLObservationToken scoped =
          defaults.addObserver("key", [&](const QString &, const QVariant &) { ++heard; });
      EXPECT_TRUE(defaults.setObjectForKey("key", 1));
    }
    EXPECT_TRUE(defaults.setObjectForKey("key", 2));
    EXPECT_EQ(heard, 1) << "the callback ended with its token";
    // An empty key observes every key. The token is assigned to one declared outside the store's
    // scope, so it outlives the store.
    outliving = defaults.addObserver({}, [&](const QString &, const QVariant &) { ++heard; });
    EXPECT_TRUE(defaults.setObjectForKey("key", 3));
  }
  // Only the write of 3 added a count; after the store is destroyed, nothing calls the callback.
  EXPECT_EQ(heard, 2);
  outliving.cancel(); // the store has gone: nothing to end
  EXPECT_FALSE(outliving.isValid());
}

TEST(RLUserDefaults, KeyValueObservationSeesOldAndNewValues)
{
  QTemporaryDir dir;
  RLUserDefaults defaults("kvo.domain", dir.path());
  RLUserDefaults writer("kvo.domain", dir.path());
  // The registered 10 is the old value that the first change reports.
  defaults.registerDefaults({{"limit", 10}});
  QList<std::pair<QVariant, QVariant>> changes;
  RLObservationToken token =
      defaults.observeKeyPath("limit", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                              [&](RLObservable *, const RLKeyValueChangeRecord &change) {
                                changes.append({change.oldValue, change.newValue});
                              });
  defaults.setIntegerForKey("limit", 20);
  writer.setIntegerForKey("limit", 30); // another writer of the same file
  defaults.synchronize();
  // The key-value coding setter is reported like the other writes, giving the third pair, 30 to
  // 40.
  EXPECT_TRUE(defaults.setValueForKey("limit", QVariant::fromValue<qint64>(40)));
  EXPECT_EQ(defaults.valueForKey("limit")->toLongLong(), 40);
  const QList<std::pair<QVariant, QVariant>> expected{
      {QVariant::fromValue<qint64>(10), QVariant::fromValue<qint64>(20)},
      {QVariant::fromValue<qint64>(20), QVariant::fromValue<qint64>(30)},
      {QVariant::fromValue<qint64>(30), QVariant::fromValue<qint64>(40)}};
  EXPECT_EQ(changes, expected);
}

TEST(RLUserDefaults, TwoWritersOfOneDomainLoseNothing)
{
  QTemporaryDir dir;
  RLUserDefaults first("busy.domain", dir.path());
  RLUserDefaults second("busy.domain", dir.path()); // each stands for a process of its own
  // Each thread writes 150 distinct keys through its own store. A third store reading the file
  // afterwards must see all 300 keys, so neither writer's save may drop the other's keys.
  auto writeKeys = [](RLUserDefaults *store, const QString &prefix) {
    for (int i = 0; i < 150; ++i)
      store->setIntegerForKey(prefix + QString::number(i), i);
  };
  std::thread a(writeKeys, &first, QStringLiteral("a"));
  std::thread b(writeKeys, &second, QStringLiteral("b"));
  a.join();
  b.join();
  RLUserDefaults reader("busy.domain", dir.path());
  EXPECT_EQ(reader.dictionaryRepresentation().size(), 300);
  // a149 and b149 each hold 149, so their sum is 298.
  EXPECT_EQ(reader.integerForKey("a149") + reader.integerForKey("b149"), 298);
}

TEST(RLUserDefaults, DefaultsFilesAndDomains)
{
  QTemporaryDir dir;
  RLUserDefaults d("loader", dir.path());
  const QString good = dir.filePath("Defaults.plist");
  const QString array = dir.filePath("array.plist");
  const QString broken = dir.filePath("broken.plist");
  // A valid binary defaults file, an array plist and a truncated XML file test what
  // rl_loadDefaultsFromFile accepts.
  ASSERT_TRUE(RLPropertyList::writeFile(QVariantMap{{"logFilesMaxNumDays", 30}}, good, RLPropertyListFormat::Binary));
  ASSERT_TRUE(RLPropertyList::writeFile(QVariantList{1}, array, RLPropertyListFormat::XML));
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<plist><dict><key>x</key>");
  f.close();
  // An array, unparsable text and a missing file each return false and register nothing.
  EXPECT_FALSE(d.rl_loadDefaultsFromFile(array));
  EXPECT_FALSE(d.rl_loadDefaultsFromFile(broken));
  EXPECT_FALSE(d.rl_loadDefaultsFromFile(dir.filePath("missing.plist")));
  EXPECT_TRUE(d.registeredDefaults().isEmpty());
  // A bundle rooted at this folder loads the defaults written above, so logFilesMaxNumDays reads
  // 30. A bundle rooted at a folder that does not exist fails.
  EXPECT_TRUE(d.rl_loadDefaultsFromBundle(std::make_shared<RLBundle>(dir.path(), QVariantMap{})));
  EXPECT_EQ(d.integerForKey("logFilesMaxNumDays"), 30);
  EXPECT_FALSE(d.rl_loadDefaultsFromBundle(std::make_shared<RLBundle>(dir.filePath("nowhere"), QVariantMap{})));

  // Other domains live beside it; names that would leave the folder are refused.
  EXPECT_TRUE(d.setPersistentDomain({{"LibraryPath", QString("/p")}}, "com.example.photos"));
  EXPECT_EQ(d.persistentDomainForName("com.example.photos").value("LibraryPath").toString(), "/p");
  // A name containing .. would place the file outside the folder, so the call fails and no file
  // appears there.
  EXPECT_FALSE(d.setPersistentDomain({{"x", 1}}, "../escape"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("../escape.plist")));
  // The same rule holds for a store opened on such a domain: its writes fail.
  RLUserDefaults bad("../escape", dir.path());
  EXPECT_FALSE(bad.setObjectForKey("x", 1));
  d.removePersistentDomainForName("com.example.photos");
  EXPECT_TRUE(d.persistentDomainForName("com.example.photos").isEmpty());
}

TEST(RLUserDefaults, TheApplicationBundleNextToTheProgramRegistersItsDefaults)
{
  // The build tree is laid out like the install tree: bin/ beside share/velmora.
  const auto bundle = RLBundle::mainBundle();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.brindlecote.Velmora");
  EXPECT_EQ(bundle->bundleName(), "Velmora");
  QTemporaryDir dir;
  RLUserDefaults defaults("com.brindlecote.Velmora", dir.path());
  // mainBundle is located relative to the running program, using the layout described above.
  ASSERT_TRUE(defaults.rl_loadDefaultsFromBundle(bundle));
  EXPECT_GT(defaults.integerForKey("logFilesMaxNumDays"), 0);
  EXPECT_GT(defaults.integerForKey("logFilesMaxSize"), 0);
}
