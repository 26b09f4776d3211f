// A client of the log streaming service that a test can kill: starts one stream into the file named by its argument,
// prints the stream's identifier and waits to be ended.

#include "support/RLDebugLoggerClient.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using namespace velmora;

int main(int argc, char **argv)
{
  QCoreApplication application(argc, argv);
  if (argc != 2)
    return 64;
  RLDebugLoggerClient client;
  auto started = client.startStreaming({}, QString::fromLocal8Bit(argv[1]));
  if (!started) {
    std::fprintf(stderr, "%s\n", qPrintable(started.error().localizedDescription()));
    return 1;
  }
  std::printf("%s\n", qPrintable(*started));
  std::fflush(stdout);
  for (;;)
    ::pause();
}
