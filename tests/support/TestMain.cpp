// Test entry: the thread that runs main is the main thread, with a Qt event loop that tests pump.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef VELMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Defaults, logs and caches written by a test stay out of the real home folder.
  QTemporaryDir home;
  for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    const QString folder = home.path() + '/' + QString::fromLatin1(name);
    QDir().mkpath(folder);
    qputenv(name, QFile::encodeName(folder));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  TestApplication::setApplicationName("VelmoraTests");
  TestApplication::setOrganizationDomain("brindlecote.com");
  return RUN_ALL_TESTS();
}
