// Test entry: the thread that runs main is the main thread, with a Qt event loop that tests pump.
#include <gtest/gtest.h>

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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  TestApplication::setApplicationName("VelmoraTests");
  TestApplication::setOrganizationDomain("brindlecote.com");
  return RUN_ALL_TESTS();
}
