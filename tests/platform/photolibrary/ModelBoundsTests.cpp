// Crafted object models: a small archive whose objects are shared by many owners stands for a huge model. The
// reader refuses a model beyond its bounds quickly and without a large allocation, and the writer refuses to
// write such a library with a clear error.
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

QVariantMap uid(qint64 index)
{
  return {{QStringLiteral("CF$UID"), index}};
}

// A keyed archive of a model written object by object.
class CraftedModel
{
public:
  CraftedModel() { m_objects.append(QStringLiteral("$null")); }

  qint64 add(const QVariant &object)
  {
    m_objects.append(object);
    return m_objects.size() - 1;
  }
  qint64 instance(const QString &className, QVariantMap fields)
  {
    if (!m_classes.contains(className))
      m_classes.insert(className, add(QVariantMap{{QStringLiteral("$classname"), className},
                                                  {QStringLiteral("$classes"), QStringList{className}}}));
    fields.insert(QStringLiteral("$class"), uid(m_classes.value(className)));
    return add(fields);
  }
  qint64 dictionary(const QList<std::pair<QString, qint64>> &entries)
  {
    QVariantList keys, values;
    for (const auto &[key, value] : entries) {
      keys.append(uid(add(key)));
      values.append(uid(value));
    }
    return instance(QStringLiteral("NSDictionary"),
                    {{QStringLiteral("NS.keys"), keys}, {QStringLiteral("NS.objects"), values}});
  }
  qint64 attribute()
  {
    return instance(QStringLiteral("NSAttributeDescription"), {{QStringLiteral("NSAttributeType"), 700}});
  }
  // `count` entities; each shares the dictionary `properties` (0: none) and, with `chained`, inherits from the one
  // before it.
  QByteArray archive(qsizetype count, qint64 properties, bool chained)
  {
    QList<std::pair<QString, qint64>> entities;
    qint64 previous = 0;
    for (qsizetype i = 0; i < count; ++i) {
      const QString name = QStringLiteral("E%1").arg(i, 5, 10, QLatin1Char('0'));
      QVariantMap fields{{QStringLiteral("NSEntityName"), uid(add(name))},
                         {QStringLiteral("NSSuperentity"), uid(chained ? previous : 0)},
                         {QStringLiteral("NSProperties"), uid(properties)}};
      previous = instance(QStringLiteral("NSEntityDescription"), fields);
      entities.append({name, previous});
    }
    const qint64 root =
        instance(QStringLiteral("NSManagedObjectModel"), {{QStringLiteral("NSEntities"), uid(dictionary(entities))}});
    const QVariantMap top{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                          {QStringLiteral("$version"), 100000},
                          {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(root)}}},
                          {QStringLiteral("$objects"), m_objects}};
    return RLPropertyList::dataFromValue(top, RLPropertyListFormat::Binary).value_or(QByteArray());
  }
  // A dictionary of `count` properties, all one shared attribute.
  qint64 sharedProperties(qsizetype count)
  {
    const qint64 shared = attribute();
    QList<std::pair<QString, qint64>> entries;
    for (qsizetype i = 0; i < count; ++i)
      entries.append({QStringLiteral("p%1").arg(i), shared});
    return dictionary(entries);
  }

private:
  QVariantList m_objects;
  QHash<QString, qint64> m_classes;
};

// Processor time of this thread in milliseconds: unlike wall-clock time it does not grow with the machine's load.
qint64 cpuMilliseconds()
{
  timespec now = {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

qint64 peakResidentKilobytes()
{
  rusage usage = {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Crafted
{
  const char *what;
  QByteArray archive;
  const char *refusal; // a part of the error's text
};

QList<Crafted> craftedModels()
{
  QList<Crafted> out;
  {
    // 400 entities sharing one dictionary of 400 properties: 160,000 properties from an archive of a few KB.
    CraftedModel m;
    out.append({"shared properties", m.archive(400, m.sharedProperties(400), false), "properties in all"});
  }
  {
    CraftedModel m;
    out.append({"a deep chain of ancestors", m.archive(200, m.sharedProperties(2), true), "levels of ancestors"});
  }
  {
    CraftedModel m;
    out.append({"one entity with too many properties", m.archive(1, m.sharedProperties(5000), false),
                "more than 1000 properties"});
  }
  {
    CraftedModel m;
    out.append({"too many entities", m.archive(3000, 0, false), "entities"});
  }
  return out;
}

TEST(LibraryModelBounds, ACraftedModelIsRefusedQuicklyAndWithoutABigAllocation)
{
  const qint64 before = peakResidentKilobytes();
  for (const Crafted &c : craftedModels()) {
    ASSERT_FALSE(c.archive.isEmpty()) << c.what;
    ASSERT_LT(c.archive.size(), 1024 * 1024) << c.what; // small inputs: the cost must come from the model, not its size
    const qint64 start = cpuMilliseconds();
    const auto model = LibraryModel::fromArchive(c.archive);
    EXPECT_LT(cpuMilliseconds() - start, 5000) << c.what;
    ASSERT_FALSE(model) << c.what << " was read";
    EXPECT_EQ(model.error().code(), PhotoLibraryErrorSchema) << c.what;
    EXPECT_TRUE(model.error().localizedDescription().contains(QLatin1String(c.refusal)))
        << c.what << ": " << qPrintable(model.error().localizedDescription());
  }
  EXPECT_LT(peakResidentKilobytes() - before, 256 * 1024) << "kilobytes more at the peak";
}

TEST(LibraryModelBounds, TheWriterRefusesALibraryWithACraftedModelAtOnce)
{
  struct Case
  {
    const char *what;
    QString sql;
  };
  const QByteArray shared = craftedModels().first().archive;
  const auto compressed = LibraryModel::compressCache(shared);
  ASSERT_TRUE(compressed);
  const Case cases[] = {
      {"a shared dictionary of properties",
       QStringLiteral("UPDATE Z_MODELCACHE SET Z_CONTENT = x'%1'").arg(QString::fromLatin1(compressed->toHex()))},
      // A cache too large to be a model is refused by its size, without being read.
      {"an oversized cache", QStringLiteral("UPDATE Z_MODELCACHE SET Z_CONTENT = zeroblob(20 * 1024 * 1024)")},
  };
  for (const Case &c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Crafted.photoslibrary"));
    ASSERT_TRUE(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
    ASSERT_TRUE(runSql(path + QStringLiteral("/database/Photos.sqlite"), c.sql)) << c.what;
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(library) << c.what;
    LibraryWriter writer(**library);
    const qint64 start = cpuMilliseconds();
    const auto made = writer.createAlbum(QStringLiteral("x"), QString());
    EXPECT_LT(cpuMilliseconds() - start, 5000) << c.what;
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error().code(), PhotoLibraryErrorSchema) << c.what;
    EXPECT_TRUE(made.error().localizedDescription().contains(QStringLiteral("object model cannot be read")))
        << c.what << ": " << qPrintable(made.error().localizedDescription());
    EXPECT_EQ((*library)->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>{AlbumRecord()}).size(), 0);
  }
}

// The bounds leave real models alone: the models the builder makes still read.
TEST(LibraryModelBounds, ModelsWithinTheBoundsStillRead)
{
  for (const QString &version : LibraryBuilder::supportedVersions()) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Plain.photoslibrary"));
    ASSERT_TRUE(LibraryBuilder::createEmpty(path, version));
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_TRUE(library);
    const auto model = (*library)->model();
    ASSERT_TRUE(model) << qPrintable(model.errorOrNone().localizedDescription());
    EXPECT_TRUE((*model)->entity(QStringLiteral("Album"))) << qPrintable(version);
  }
}

} // namespace
