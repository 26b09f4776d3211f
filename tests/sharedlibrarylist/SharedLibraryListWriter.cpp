// Writes one list of a group TAG with COUNT libraries through KLSharedLibraryList, then exits.
#include "sharedlibrarylist/KLSharedLibraryList.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3)
    return 2;
  const QString tag = args[1];
  QVariantList libraries;
  for (int i = 0, count = args[2].toInt(); i < count; ++i)
    libraries.append(QVariantMap{{"name", QStringLiteral("%1-%2").arg(tag).arg(i)},
                                 {"path", QStringLiteral("/libs/%1-%2.photoslibrary").arg(tag).arg(i)}});
  velmora::KLSharedLibraryList list;
  list.save({QVariantMap{{"name", tag}, {"libraries", libraries}}});
  return 0;
}
