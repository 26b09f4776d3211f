// Keyed archives from untrusted bytes: only allowed classes come out, every reference is checked, cycles cost
// nothing, and damage is an error, never a crash.
#include "foundation/runtime/RLKeyedArchive.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// An XML keyed archive: property lists store references as {"CF$UID": n} dictionaries, as the binary form's UIDs
// read. `objects` is the XML of the object table's entries.
QByteArray archive(const QString &objects, int root = 1, const QString &archiver = QStringLiteral("NSKeyedArchiver"))
{
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                        "<key>$archiver</key><string>%1</string><key>$version</key><integer>100000</integer>"
                        "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>%2</integer></dict></dict>"
                        "<key>$objects</key><array><string>$null</string>%3</array></dict></plist>")
      .arg(archiver)
      .arg(root)
      .arg(objects)
      .toUtf8();
}

QString uid(int n)
{
  return QStringLiteral("<dict><key>CF$UID</key><integer>%1</integer></dict>").arg(n);
}

QString classDefinition(const QString &name)
{
  return QStringLiteral("<dict><key>$classname</key><string>%1</string><key>$classes</key><array><string>%1</string>"
                        "<string>NSObject</string></array></dict>")
      .arg(name);
}

// 1: a Node {name: 2, count: 42 inline, next: 1 (itself), children: 4, when: 6, attributes: 8}; 2: "root"; 3: its
// class; 4: an array of 1 and 2; 5: NSArray's class; 6: a date; 7: NSDate's class; 8: a dictionary {2: 2}; 9: its
// class.
QString nodeGraph(const QString &nodeClass = QStringLiteral("Node"))
{
  return QStringLiteral("<dict><key>$class</key>%1<key>name</key>%2<key>count</key><integer>42</integer>"
                        "<key>next</key>%3<key>children</key>%4<key>when</key>%5<key>attributes</key>%6</dict>")
             .arg(uid(3), uid(2), uid(1), uid(4), uid(6), uid(8)) +
         QStringLiteral("<string>root</string>") + classDefinition(nodeClass) +
         QStringLiteral("<dict><key>$class</key>%1<key>NS.objects</key><array>%2%3</array></dict>")
             .arg(uid(5), uid(1), uid(2)) +
         classDefinition(QStringLiteral("NSArray")) +
         QStringLiteral("<dict><key>$class</key>%1<key>NS.time</key><real>86400.5</real></dict>").arg(uid(7)) +
         classDefinition(QStringLiteral("NSDate")) +
         QStringLiteral("<dict><key>$class</key>%1<key>NS.keys</key><array>%2</array><key>NS.objects</key><array>%2"
                        "</array></dict>")
             .arg(uid(9), uid(2)) +
         classDefinition(QStringLiteral("NSDictionary"));
}

TEST(RLKeyedArchive, ReadsAnObjectGraphWithCyclesThroughItsReferences)
{
  auto root = RLKeyedArchive::root(archive(nodeGraph()), {QStringLiteral("Node")});
  ASSERT_TRUE(root) << qPrintable(root.errorOrNone().localizedDescription());
  EXPECT_EQ(root->className(), QStringLiteral("Node"));
  EXPECT_EQ(root->field(QStringLiteral("name"))->toString(), QStringLiteral("root"));
  EXPECT_EQ(root->field(QStringLiteral("count"))->value(), QVariant(qint64(42)));
  EXPECT_TRUE(root->field(QStringLiteral("absent"))->isNull());
  // The graph refers to itself: walking it a thousand times round costs a thousand steps, nothing more.
  RLArchivedValue current = *root;
  for (int i = 0; i < 1000; ++i)
    current = *current.field(QStringLiteral("next"));
  EXPECT_EQ(current.field(QStringLiteral("name"))->toString(), QStringLiteral("root"));
  const auto children = root->field(QStringLiteral("children"))->array();
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2);
  EXPECT_EQ(children->at(0).className(), QStringLiteral("Node"));
  EXPECT_EQ(children->at(1).toString(), QStringLiteral("root"));
  EXPECT_EQ(root->field(QStringLiteral("when"))->value().toDateTime(),
            QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
  const auto attributes = root->field(QStringLiteral("attributes"))->dictionary();
  ASSERT_TRUE(attributes);
  ASSERT_EQ(attributes->size(), 1);
  EXPECT_EQ(attributes->first().first.toString(), QStringLiteral("root"));
}

TEST(RLKeyedArchive, RefusesClassesNotAllowedAndDamagedArchives)
{
  // A class the reader did not ask for is refused where it is met, the root included.
  auto refused = RLKeyedArchive::root(archive(nodeGraph(QStringLiteral("NSTask"))), {QStringLiteral("Node")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), NSCocoaErrorDomain);
  EXPECT_EQ(refused.error().code(), RLCoderReadCorruptError);
  EXPECT_TRUE(refused.error().localizedDescription().contains(QStringLiteral("NSTask")));

  const struct
  {
    const char *what;
    QByteArray data;
  } cases[] = {
      {"not a property list", QByteArray("\x00\x01garbage", 9)},
      {"another archiver", archive(nodeGraph(), 1, QStringLiteral("Other"))},
      {"root past the table", archive(nodeGraph(), 99)},
      {"root naming a class definition", archive(nodeGraph(), 3)},
      {"reference past the table",
       archive(QStringLiteral("<dict><key>$class</key>%1<key>name</key>%2</dict>").arg(uid(2), uid(77)) +
               classDefinition(QStringLiteral("Node")))},
      {"object without a class", archive(QStringLiteral("<dict><key>name</key><string>x</string></dict>"))},
      {"class reference to a plain value",
       archive(QStringLiteral("<dict><key>$class</key>%1</dict><string>x</string>").arg(uid(2)))},
      {"array without members",
       archive(QStringLiteral("<dict><key>$class</key>%1<key>list</key>%2</dict>").arg(uid(2), uid(3)) +
               classDefinition(QStringLiteral("Node")) +
               QStringLiteral("<dict><key>$class</key>%1</dict>").arg(uid(4)) +
               classDefinition(QStringLiteral("NSArray")))},
  };
  for (const auto &c : cases) {
    auto root = RLKeyedArchive::root(c.data, {QStringLiteral("Node")});
    bool failed = !root;
    if (root) {
      // Damage below the root shows where it is reached.
      auto name = root->field(QStringLiteral("name"));
      auto list = root->field(QStringLiteral("list"));
      failed = !name || !list || !list->array();
    }
    EXPECT_TRUE(failed) << c.what;
  }
}

TEST(RLKeyedArchive, BoundsTheBytesAndObjectsItTakes)
{
  const QByteArray data = archive(nodeGraph());
  auto tooLarge = RLKeyedArchive::root(data, {QStringLiteral("Node")}, RLKeyedArchive::Limits{data.size() - 1, 1000});
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().code(), RLCoderReadCorruptError);
  auto tooMany = RLKeyedArchive::root(data, {QStringLiteral("Node")}, RLKeyedArchive::Limits{data.size(), 5});
  ASSERT_FALSE(tooMany);
  EXPECT_TRUE(tooMany.error().localizedDescription().contains(QStringLiteral("more than 5 objects")));
}

} // namespace
