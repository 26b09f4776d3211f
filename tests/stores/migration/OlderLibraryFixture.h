#pragma once

// A copy of the fixture iPhoto library for each test, with its own account of itself (AlbumData.xml).

#include "foundation/runtime/RLPropertyList.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace velmora::test {

inline const QString OlderLibraryFixtureName = QStringLiteral("Test-iPhoto-9.6.1.photolibrary");

class OlderLibraryFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    m_library = copyFixtureLibrary(OlderLibraryFixtureName, m_temporary);
    if (m_library.isEmpty())
      GTEST_SKIP() << "fixture library " << qPrintable(OlderLibraryFixtureName) << " not found";
  }

  QUrl libraryURL() const { return QUrl::fromLocalFile(m_library); }

  // The library's own account of itself.
  QVariantMap albumData() const
  {
    auto data = RLPropertyList::readFile(m_library + QStringLiteral("/AlbumData.xml"));
    EXPECT_TRUE(data) << "AlbumData.xml";
    return data ? data->toMap() : QVariantMap();
  }

  // The uuids of AlbumData's photo keys, in the order given.
  static QStringList photoUuids(const QVariantMap &albumData, const QVariantList &keys)
  {
    const QVariantMap images = albumData.value(QStringLiteral("Master Image List")).toMap();
    QStringList uuids;
    for (const QVariant &key : keys)
      uuids.append(images.value(key.toString()).toMap().value(QStringLiteral("GUID")).toString());
    return uuids;
  }

  void makeWritable(const QString &relativePath)
  {
    QFile::setPermissions(m_library + QLatin1Char('/') + relativePath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  QTemporaryDir m_temporary;
  QString m_library;
};

} // namespace velmora::test
