// Makes and destroys application objects while a worker keeps handing blocks to the main thread, as a file watcher
// does when a program ends. Exits with 0 when every round ended cleanly; a crash or hang is the failure.
#include "foundation/runtime/RLMainThread.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using namespace velmora;

int main(int argc, char **argv)
{
  constexpr int kRounds = 200;
  int ranOnMain = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
      while (!stop.load()) {
        RLRunOnMainThreadAndWait([&] { ++ranOnMain; }, RLWithoutApplication::Drop);
        RLPostToMainThread([&] { ++ranOnMain; }, RLWithoutApplication::Drop);
        ++calls;
      }
    });
    while (calls.load() < round % 7)
      QCoreApplication::processEvents();
    app.reset();
    stop = true;
    worker.join();
  }
  if (ranOnMain == 0) {
    std::fprintf(stderr, "no block reached the main thread\n");
    return 2;
  }
  return 0;
}
