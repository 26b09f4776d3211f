#pragma once

// For the tests that compare the inspection programs' readings of the fixture libraries: running a program on a
// library, indexing its objects by uuid and the independent reader's facts.

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace velmora::test {

struct ProgramRun
{
  int exitCode = -1;
  QByteArray output;
  QString errors;
};

// The program run with the libraries' paths as its arguments (a preview takes its destination, then its sources);
// reading a large library may take minutes.
inline ProgramRun runOnLibrary(const QString &program, const QStringList &libraryPaths)
{
  QProcess process;
  process.start(program, libraryPaths);
  EXPECT_TRUE(process.waitForFinished(180000));
  return {process.exitCode(), process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
}

// The program's JSON reading; a failed run fails the test and reads as an empty object.
inline QJsonObject runJson(const QString &program, const QStringList &libraryPaths)
{
  const ProgramRun result = runOnLibrary(program, libraryPaths);
  EXPECT_EQ(result.exitCode, 0) << qPrintable(program) << ": " << qPrintable(result.errors);
  return QJsonDocument::fromJson(result.output).object();
}

// A JSON value as text, so a difference reads in the failure message.
inline std::string jsonText(const QJsonValue &value)
{
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// The objects of a JSON array by their "uuid".
inline QMap<QString, QJsonObject> byUuid(const QJsonValue &objects)
{
  QMap<QString, QJsonObject> map;
  for (const QJsonValue &value : objects.toArray())
    map.insert(value.toObject().value(QStringLiteral("uuid")).toString(), value.toObject());
  return map;
}

// The independent reader's facts of a fixture library (libraries/expected/NAME.json); empty when there are none.
inline QJsonObject expectedFacts(const QString &fixture)
{
  QFile file(fixturesDir() + QStringLiteral("/libraries/expected/") +
             QString(fixture).remove(QStringLiteral(".photoslibrary")) + QStringLiteral(".json"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace velmora::test
