/*
 * Exercises how RLObject subclasses are written to and read from info dictionaries, how
 * unregistered classes and unknown selectors are refused, and how objects describe themselves as
 * text and JSON. It also covers four-character codes, Pascal strings, 1904-based dates,
 * RLTestRepository's git runs and sort descriptors. Shelf is registered under "TestShelf" during
 * static initialization; its setters log their calls in m_order, so a test can see the order in
 * which reading applies properties. Opaque puts a value with no JSON form into its debug
 * dictionary to force the JSON fallback.
 */
#include "foundation/collections/RLInfoDictionary.h"
#include "foundation/core/RLCarbonTypes.h"
#include "foundation/core/RLTestRepository.h"
#include "foundation/observation/RLObject.h"
#include "foundation/runtime/RLPropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

using namespace velmora;

namespace {

// Size and child may be absent (nullopt or a null pointer), which keeps them out of the stored
// properties.
class Shelf : public RLObject
{
public:
  RL_DECLARE_KEY_TABLE()
  QString className() const override { return QStringLiteral("TestShelf"); }
  // Only these keys are written to the stored properties map or read back from it; any other
  // stored key is ignored.
  QStringList infoDictionaryPropertyKeys() const override
  {
    return {QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("child")};
  }
  // Keys listed here are applied first when reading back, ahead of the remaining keys in map
  // order.
  QStringList propertyOrder() const override { return {QStringLiteral("size")}; }

  QString name() const { return m_name; }
  void setName(const QString &name)
  {
    m_name = name;
    // Each setter appends its key, so a test can read the order in which reading called them.
    m_order << QStringLiteral("name");
  }
  std::optional<qint64> size() const { return m_size; }
  void setSize(std::optional<qint64> size)
  {
    m_size = size;
    m_order << QStringLiteral("size");
  }
  std::shared_ptr<Shelf> child() const { return m_child; }
  void setChild(std::shared_ptr<Shelf> child) { m_child = std::move(child); }

  // Adds the name to the base debug dictionary so descriptions and JSON show it.
  QVariantMap debugDictionary() const override
  {
    QVariantMap dictionary = RLObject::debugDictionary();
    dictionary.insert(QStringLiteral("name"), m_name);
    return dictionary;
  }

  // Public so tests can read the setter log directly.
  QStringList m_order;

private:
  QString m_name;
  std::optional<qint64> m_size;
  std::shared_ptr<Shelf> m_child;
};

const RLKeyTable &Shelf::staticKeyTable()
{
  // Chains onto RLObject's table so inherited keys stay reachable, then binds each key to its
  // getter and setter. The static local is built once, on the first call.
  static const RLKeyTable table = RLKeyTable(&RLObject::staticKeyTable())
                                      .property(QStringLiteral("name"), &Shelf::name, &Shelf::setName)
                                      .property(QStringLiteral("size"), &Shelf::size, &Shelf::setSize)
                                      .property(QStringLiteral("child"), &Shelf::child, &Shelf::setChild);
  return table;
}

// Kept at namespace scope so registration runs before any test; the first test asserts that it
// succeeded.
const bool kShelfRegistered = RLInfoDictionaryClass<Shelf>(QStringLiteral("TestShelf"));

// Holds a value that has no JSON form.
class Opaque : public RLObject
{
public:
  QVariantMap debugDictionary() const override
  {
    QVariantMap dictionary = RLObject::debugDictionary();
    // A QByteArray has no JSON form, which makes the JSON description fall back.
    dictionary.insert(QStringLiteral("blob"), QByteArray("x"));
    return dictionary;
  }
};

} // namespace

TEST(RLObject, InfoDictionaryKeepsPresentPropertiesAndReadsThemBack)
{
  ASSERT_TRUE(kShelfRegistered);
  auto shelf = std::make_shared<Shelf>();
  shelf->setName(QStringLiteral("top"));
  // Only the name is set, so size (nullopt) and child (null) are left out of "properties".
  const QVariantMap stored = shelf->infoDictionary();
  EXPECT_EQ(stored.value(QStringLiteral("class")).toString(), QStringLiteral("TestShelf"));
  EXPECT_EQ(stored.value(QStringLiteral("properties")).toMap().keys(), QStringList{QStringLiteral("name")});

  const QVariantMap withSize{{QStringLiteral("class"), QStringLiteral("TestShelf")},
                             {QStringLiteral("properties"),
                              QVariantMap{{QStringLiteral("name"), QStringLiteral("n")},
                                          {QStringLiteral("size"), qint64(4)},
                                          {QStringLiteral("colour"), QStringLiteral("red")}, // unknown key: skipped
                                          {QStringLiteral("child"), QStringLiteral("not a shelf")}}}};
  const RLResult<QVariant> read = RLObjectFromInfoDictionary(withSize);
  ASSERT_TRUE(read);
  // Reading answers a QVariant; RLObjectFromVariant takes the object out of it, and the cast
  // confirms a Shelf was built.
  const auto restored = std::dynamic_pointer_cast<Shelf>(RLObjectFromVariant(*read));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->name(), QStringLiteral("n"));
  EXPECT_EQ(restored->size(), 4);
  // QVariantMap keeps keys sorted, so name would be set before size; listing size in propertyOrder
  // moves it ahead.
  EXPECT_EQ(restored->m_order, (QStringList{QStringLiteral("size"), QStringLiteral("name")})); // propertyOrder first
  // A string under "child" is not a Shelf, so child stays null instead of failing the whole read.
  EXPECT_FALSE(restored->child());
}

TEST(RLObject, UnknownClassNamesAreRefused)
{
  // The rows are refused for different reasons: an unregistered class name, no class key at all,
  // and an error with no domain. All of them share code 4864.
  const QVariantMap cases[] = {
      {{QStringLiteral("class"), QStringLiteral("QProcess")}, {QStringLiteral("properties"), QVariantMap()}},
      {{QStringLiteral("properties"), QVariantMap()}},
      {{QStringLiteral("class"), QStringLiteral("RLError")}}, // an error without a domain
  };
  for (const QVariantMap &dictionary : cases) {
    const RLResult<QVariant> refused = RLObjectFromInfoDictionary(dictionary);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 4864);
  }
  const QVariantList objects =
      RLObjectsFromInfoDictionaries({cases[0], QVariantMap{{QStringLiteral("class"), QStringLiteral("TestShelf")}}});
  EXPECT_EQ(objects.size(), 1);
}

TEST(RLObject, ValueConversionToAndFromTheStoredForm)
{
  auto inner = std::make_shared<Shelf>();
  inner->setName(QStringLiteral("inner"));
  const QVariant value =
      QVariantMap{{QStringLiteral("list"), QVariantList{QVariant::fromValue(RLKeyValueCodingPtr(inner)), qint64(3)}},
                  {QStringLiteral("plain"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}},
                  {QStringLiteral("error"), QVariant::fromValue(RLError(QStringLiteral("D"), 1))},
                  {QStringLiteral("block"), QVariant::fromValue(RLRecoveryBlockList{})}};

  // Conversion turns the nested Shelf and the error into stored maps and leaves the recovery block
  // list out altogether.
  const QVariantMap stored = RLConvertToInfoDictionary(value).toMap();
  EXPECT_FALSE(stored.contains(QStringLiteral("block")));
  // normalized succeeds only when every value is a property-list value, so this shows nothing
  // unconvertible is left.
  const RLResult<QVariant> normalized = RLPropertyList::normalized(stored);
  EXPECT_TRUE(normalized) << normalized.errorOrNone().localizedDescription().toStdString();

  const QVariantMap back = RLConvertFromInfoDictionary(stored).toMap();
  const QVariantList list = back.value(QStringLiteral("list")).toList();
  ASSERT_EQ(list.size(), 2);
  // Converting back rebuilds the Shelf from its map inside the list, while a map with no class key
  // stays a plain map.
  EXPECT_EQ(std::dynamic_pointer_cast<Shelf>(RLObjectFromVariant(list[0]))->name(), QStringLiteral("inner"));
  EXPECT_EQ(back.value(QStringLiteral("plain")), stored.value(QStringLiteral("plain")));
  EXPECT_EQ(back.value(QStringLiteral("error")).value<RLError>(), RLError(QStringLiteral("D"), 1));

  // A refused object inside a container is left out rather than failing the whole read.
  const QVariantList mixed =
      RLConvertFromInfoDictionary(
          QVariantList{QVariantMap{{QStringLiteral("class"), QStringLiteral("Nope")}}, QStringLiteral("kept")})
          .toList();
  EXPECT_EQ(mixed, QVariantList{QStringLiteral("kept")});
}

TEST(RLObject, Descriptions)
{
  Shelf shelf;
  shelf.setName(QStringLiteral("two\nlines"));
  const QString shortText = shelf.shortDescription();
  // The short form is the class name and the address inside angle brackets.
  EXPECT_TRUE(shortText.startsWith(QStringLiteral("<TestShelf: 0x")) && shortText.endsWith(u'>'));
  // Level 3 gives just the short form. Level 2 expands into the debug dictionary, with the short
  // form under "__self__" and the newline in the name kept as is.
  EXPECT_EQ(shelf.descriptionWithLocale(nullptr, 3), shortText);
  const QString full = shelf.descriptionWithLocale(nullptr, 2);
  EXPECT_TRUE(full.contains(QStringLiteral("two\nlines"))) << full.toStdString();
  EXPECT_TRUE(full.contains(QStringLiteral("__self__")));
  EXPECT_EQ(shelf.description(), shelf.descriptionWithLocale(nullptr, 0));

  // The JSON text holds the same debug dictionary, with the short form under "__self__".
  const QJsonObject json = QJsonDocument::fromJson(shelf.jsonDescription().toUtf8()).object();
  EXPECT_EQ(json.value(QStringLiteral("__self__")).toString(), shortText);
  EXPECT_EQ(json.value(QStringLiteral("name")).toString(), QStringLiteral("two\nlines"));

  Opaque opaque;
  // With a byte array in the dictionary, the JSON becomes an object holding a jsonError entry and
  // the dictionary printed as a string.
  const QJsonObject fallback = QJsonDocument::fromJson(opaque.jsonDescriptionWithOptions(0).toUtf8()).object();
  EXPECT_TRUE(fallback.contains(QStringLiteral("jsonError")));
  EXPECT_TRUE(fallback.value(QStringLiteral("dictionary")).toString().contains(QStringLiteral("blob")));
  // The base-qualified call skips RLObject's override and answers a plain failure message instead
  // of a JSON object.
  EXPECT_TRUE(
      opaque.RLDebugDictionary::jsonDescription().startsWith(QStringLiteral("Could not generate JSON description: ")));
}

TEST(RLCarbonTypes, CodesAndPascalStrings)
{
  // Each character takes one byte, the first in the high byte, and missing positions stay zero:
  // 'a' 0x61 and 'b' 0x62 give 0x61620000.
  EXPECT_EQ(typeValue(QStringLiteral("ab")), 0x61620000u);
  EXPECT_EQ(typeValue(QStringLiteral("Ω")), 0xBD000000u); // Mac Roman byte of Omega
  // A character with no Mac Roman byte makes the whole code 0.
  EXPECT_EQ(typeValue(QStringLiteral("漢")), 0u);
  EXPECT_EQ(stringWithOSType(0x61657674), QStringLiteral("aevt"));
  // Non-ASCII characters that have a Mac Roman byte survive the round trip.
  EXPECT_EQ(stringWithOSType(typeValue(QStringLiteral("©µ™é"))), QStringLiteral("©µ™é"));
  // A number made from the code gives back all 32 bits, even with the top bit set.
  EXPECT_EQ(typeValueOfNumber(numberWithOSType(0xFFFFFFFF)), 0xFFFFFFFFu);

  unsigned char buffer[8];
  // The first byte holds the length, so an 8-byte buffer leaves room for 7 characters. é takes one
  // byte, so "héllo world" is cut to "héllo w".
  ASSERT_TRUE(getPString(QStringLiteral("héllo world"), buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 7); // never more than the buffer holds
  EXPECT_EQ(stringWithPString(buffer), QStringLiteral("héllo w"));
}

TEST(RLCarbonTypes, SecondsSince1904)
{
  const QDateTime epoch = carbonEpoch();
  EXPECT_EQ(epoch, QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()));
  EXPECT_EQ(dateWithSecondsSince1904(0), epoch);
  EXPECT_EQ(secondsSince1904(epoch), 0u);
  const QDateTime unixEpoch = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
  // 2082844800 seconds lie between the 1904 epoch and the Unix epoch, and both directions agree on
  // it.
  EXPECT_EQ(secondsSince1904(unixEpoch), 2082844800u);
  EXPECT_EQ(dateWithSecondsSince1904(2082844800u), unixEpoch);
}

TEST(RLTestRepository, ResetRefusesPathsOutsideAFolder)
{
  // The test drives the real git, so it is skipped when none is on the PATH.
  if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
    GTEST_SKIP() << "git is not installed";
  QTemporaryDir folder;
  const RLTestRepository repository(folder.path());
  // The repository URL's path ends with a slash, and nothing is loaded before any command runs.
  EXPECT_TRUE(repository.repositoryURL().path().endsWith(u'/'));
  EXPECT_FALSE(repository.isLoaded());

  // Passing the identity with -c lets the commit succeed without any git configuration on the
  // machine.
  const QStringList quiet{QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                          QStringLiteral("user.email=t@t.t")};
  ASSERT_TRUE(repository.runGitCommandWithArguments({QStringLiteral("init"), QStringLiteral("-q")}));
  QDir(folder.path()).mkdir(QStringLiteral("cases"));
  QFile tracked(folder.filePath(QStringLiteral("cases/tracked")));
  ASSERT_TRUE(tracked.open(QIODevice::WriteOnly));
  tracked.write("original");
  tracked.close();
  ASSERT_TRUE(repository.runGitCommandWithArguments({QStringLiteral("add"), QStringLiteral(".")}));
  ASSERT_TRUE(repository.runGitCommandWithArguments(
      quiet + QStringList{QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("c")}));

  ASSERT_TRUE(tracked.open(QIODevice::WriteOnly));
  tracked.write("changed");
  tracked.close();
  QFile(folder.filePath(QStringLiteral("cases/new"))).open(QIODevice::WriteOnly);
  // "outside" lies next to "cases" and must survive every reset below.
  QFile(folder.filePath(QStringLiteral("outside"))).open(QIODevice::WriteOnly);

  // A null path, the repository root, a path that leaves the folder and an absolute path are each
  // refused with EINVAL. "outside" is still there afterwards, so the reset did not touch it.
  for (const QString &refused : {QString(), QStringLiteral("."), QStringLiteral("../x"), QStringLiteral("/etc")})
    EXPECT_EQ(repository.performGitResetForPath(refused).error().code(), EINVAL) << refused.toStdString();
  EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("outside"))));

  // Resetting "cases" restores the tracked file's committed contents and deletes the untracked
  // file inside it, and touches nothing outside that folder.
  ASSERT_TRUE(repository.performGitResetForPath(QStringLiteral("cases")));
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("cases/new"))));
  ASSERT_TRUE(tracked.open(QIODevice::ReadOnly));
  EXPECT_EQ(tracked.readAll(), QByteArray("original"));
  EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("outside"))));

  // An unknown subcommand makes git fail. The error's code is git's exit status, also stored under
  // RLProcessExitStatusKey, and no signal key is set because git exited normally.
  const RLError failed = repository.runGitCommandWithArguments({QStringLiteral("no-such-command")}).error();
  EXPECT_EQ(failed.domain(), NSPOSIXErrorDomain);
  EXPECT_TRUE(failed.localizedDescription().startsWith(
      QStringLiteral("Error %1 running git with args (no-such-command)").arg(failed.code())));
  EXPECT_EQ(failed.userInfo().value(RLProcessExitStatusKey), QVariant(failed.code()));
  EXPECT_FALSE(failed.userInfo().contains(RLProcessTerminationSignalKey));
}

// A git that is killed, or that exits with 125 (ECANCELED's value), is an exit status, never a cancellation.
TEST(RLTestRepository, GitExitStatusesCarryTheStatusKey)
{
  QTemporaryDir bin;
  QFile fake(bin.filePath(QStringLiteral("git")));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  // The script kills itself with SIGTERM when its first argument is "kill", and otherwise exits
  // with that argument as its status.
  fake.write("#!/bin/sh\nif [ \"$1\" = kill ]; then kill -TERM $$; fi\nexit \"$1\"\n");
  fake.close();
  fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  // The temporary bin folder goes ahead of PATH so this script is found as git. PATH is restored
  // right after the two runs, before any check.
  qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
  const RLError exited = RLTestRepository(bin.path()).runGitCommandWithArguments({QStringLiteral("125")}).error();
  const RLError killed = RLTestRepository(bin.path()).runGitCommandWithArguments({QStringLiteral("kill")}).error();
  qputenv("PATH", path);

  EXPECT_EQ(exited.domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(exited.code(), 125);
  EXPECT_EQ(exited.userInfo().value(RLProcessExitStatusKey), QVariant(qint64(125)));
  EXPECT_FALSE(exited.isUserCancelledError());
  // A killed process gets code 128 plus the signal, 143 for SIGTERM's 15, and the signal itself
  // under its own key.
  EXPECT_EQ(killed.code(), 128 + SIGTERM);
  EXPECT_EQ(killed.userInfo().value(RLProcessExitStatusKey), QVariant(qint64(128 + SIGTERM)));
  EXPECT_EQ(killed.userInfo().value(RLProcessTerminationSignalKey), QVariant(qint64(SIGTERM)));
  EXPECT_EQ(killed.localizedDescription(), QStringLiteral("Error 143 running git with args (kill)"));
}

TEST(RLObject, SortDescriptorsComeFromAFixedTableOfComparisons)
{
  const QVariantMap stored =
      RLSortDescriptorInfoDictionary(QStringLiteral("name"), false, QStringLiteral("localizedStandardCompare:"));
  const RLResult<RLKeyPathOrdering> ordering = RLSortDescriptorFromInfoDictionary(stored);
  ASSERT_TRUE(ordering);
  EXPECT_EQ(ordering->keyPath, QStringLiteral("name"));
  EXPECT_FALSE(ordering->ascending);
  // The localizedStandardCompare: comparator compares digit runs by value and ignores case, so
  // img9 sorts before IMG10.
  EXPECT_LT(ordering->comparator(QStringLiteral("img9"), QStringLiteral("IMG10")), 0);

  const QVariantList items{QVariantMap{{QStringLiteral("name"), QStringLiteral("a2")}},
                           QVariantMap{{QStringLiteral("name"), QStringLiteral("a10")}}};
  // By value "a2" comes before "a10" (-1); the descending flag turns that into 1.
  EXPECT_EQ(RLCompareUsingOrderings(items[0], items[1], {*ordering}), 1); // descending

  const RLResult<RLKeyPathOrdering> unknown =
      RLSortDescriptorFromInfoDictionary({{QStringLiteral("key"), QStringLiteral("name")},
                                          {QStringLiteral("selector"), QStringLiteral("removeAllItems")}});
  // A selector that is not in the table is refused with 4864 instead of being used.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), 4864);
  // A dictionary with no key is refused.
  EXPECT_FALSE(RLSortDescriptorFromInfoDictionary({{QStringLiteral("ascending"), true}}));
  const QList<RLKeyPathOrdering> loaded = RLSortDescriptorsFromInfoDictionaries(
      {stored, QVariantMap{{QStringLiteral("key"), QStringLiteral("size")}}, QVariantMap()});
  ASSERT_EQ(loaded.size(), 2);
  EXPECT_TRUE(loaded[1].ascending);
  EXPECT_EQ(loaded[1].comparator(qint64(2), qint64(10)), -1); // "compare:" by default
}
