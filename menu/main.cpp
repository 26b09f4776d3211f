// VelmoraMenu: the menu-bar helper, a tray icon listing the libraries the application shares.
#include "menu/AppDelegate.h"

#include "foundation/runtime/RLMainThread.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char **argv)
{
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stderr, "VelmoraMenu: this desktop has no system tray to show the library menu in.\n");
    return 0;
  }
  auto delegate = velmora::AppDelegate::make(velmora::KLMenuEnvironment::system());
  velmora::RLPostToMainThread([&delegate] { delegate->applicationDidFinishLaunching(); });
  return app.exec();
}
