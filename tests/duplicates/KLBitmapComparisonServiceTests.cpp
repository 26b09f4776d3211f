#include "duplicates/comparison/KLBitmapComparisonService.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "hashing/tools/TWKSampleImages.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The service program the client starts: a link named as the real one, in a folder of its own.
class ServicesFolder
{
public:
  explicit ServicesFolder(const char *program) : m_previous(qgetenv("VELMORA_SERVICES_DIR"))
  {
    EXPECT_TRUE(QFile::link(QString::fromUtf8(program), m_folder.filePath(QStringLiteral("VelmoraDuplicateMatcher"))));
    qputenv("VELMORA_SERVICES_DIR", m_folder.path().toUtf8());
  }
  ~ServicesFolder()
  {
    if (m_previous.isEmpty())
      qunsetenv("VELMORA_SERVICES_DIR");
    else
      qputenv("VELMORA_SERVICES_DIR", m_previous);
  }

private:
  QTemporaryDir m_folder;
  QByteArray m_previous;
};

class DefaultsValue
{
public:
  DefaultsValue(const QString &key, qint64 value) : m_key(key)
  {
    RLUserDefaults::standardUserDefaults().setIntegerForKey(key, value);
  }
  ~DefaultsValue() { RLUserDefaults::standardUserDefaults().removeObjectForKey(m_key); }

private:
  QString m_key;
};

// A request to the fake service, which reads what to do from the file name.
KLComparisonPayload fake(const QString &name)
{
  return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(QStringLiteral("/fake/") + name),
                                          KLObjectIdentifier(name, QStringLiteral("library")));
}

struct Answer
{
  float distance = 0;
  RLError error;
  int calls = 0;
};

// Answers of asynchronous requests by a number of the test's choosing.
class Answers
{
public:
  KLBitmapComparisonService::CompletionHandler handler(int number)
  {
    return [this, number](float distance, const RLError &error) {
      std::lock_guard lock(m_mutex);
      Answer &answer = m_answers[number];
      answer.distance = distance;
      answer.error = error;
      ++answer.calls;
      m_order.push_back(number);
      m_changed.notify_all();
    };
  }
  bool waitFor(std::initializer_list<int> numbers, std::chrono::milliseconds bound = 60s)
  {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
      return std::all_of(numbers.begin(), numbers.end(), [&](int n) { return m_answers.count(n) > 0; });
    });
  }
  Answer get(int number)
  {
    std::lock_guard lock(m_mutex);
    return m_answers[number];
  }
  // The numbers in the order they were answered.
  std::vector<int> order()
  {
    std::lock_guard lock(m_mutex);
    return m_order;
  }

private:
  std::vector<int> m_order;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<int, Answer> m_answers;
};

KLBitmapComparisonServiceOptions quickOptions(std::chrono::milliseconds timeout = 30s)
{
  KLBitmapComparisonServiceOptions options;
  options.timeout = timeout;
  options.timeoutCheckInterval = 50ms;
  return options;
}

// A client of the fake service with restarts far off, so that one service answers the whole test.
struct FakeServiceClient
{
  ServicesFolder services{VELMORA_FAKE_DUPLICATE_MATCHER};
  DefaultsValue interval{QStringLiteral("bitmapXPCRelaunchInterval"), 100};
  std::shared_ptr<KLBitmapComparisonService> client = KLBitmapComparisonService::create(quickOptions());
};

const QString kCrashed = QStringLiteral("Could not perform bitmap comparison, service crashed");

} // namespace

TEST(KLBitmapComparisonService, DimensionSentForEachComparisonSize)
{
  const std::pair<qint64, qint64> cases[] = {{0, 1024}, {1, 360}, {2, 240},  {3, 120},
                                             {4, 4096}, {5, 0},   {6, 4096}, {-1, 4096}};
  for (const auto &[stored, sent] : cases)
    EXPECT_EQ(KLBitmapComparisonService::comparisonDimension(stored), sent) << stored;

  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  DefaultsValue size(QStringLiteral("bitmapComparisonSize"), 2);
  auto client = KLBitmapComparisonService::create(quickOptions());
  EXPECT_EQ(EXPECT_VALUE(client->performComparisonSync(fake("size"), fake("x"))), 240.0f);
}

TEST(KLBitmapComparisonService, ServiceIsRestartedAfterTheRelaunchInterval)
{
  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  {
    // Unset: every answered comparison ends its service.
    auto client = KLBitmapComparisonService::create(quickOptions());
    ASSERT_EQ(client->relaunchInterval(), 0);
    QSet<float> pids;
    for (int i = 0; i < 3; ++i)
      pids.insert(EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x"))));
    EXPECT_EQ(pids.size(), 3);
    EXPECT_EQ(client->serviceLaunchCount(), 3u);
  }
  {
    DefaultsValue interval(QStringLiteral("bitmapXPCRelaunchInterval"), 2);
    auto client = KLBitmapComparisonService::create(quickOptions());
    QList<float> pids;
    for (int i = 0; i < 6; ++i)
      pids.append(EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x"))));
    // Three answers (one more than the interval) per service.
    EXPECT_EQ(pids[0], pids[2]);
    EXPECT_NE(pids[2], pids[3]);
    EXPECT_EQ(pids[3], pids[5]);
    EXPECT_EQ(client->serviceLaunchCount(), 2u);
  }
}

// Requests held back for a restart while a comparison crashes the service: the running ones fail with the crash,
// the held-back ones reach a new service.
TEST(KLBitmapComparisonService, CrashFailsRunningRequestsAndSendsHeldBackOnes)
{
  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  auto client = KLBitmapComparisonService::create(quickOptions());
  const float firstService = EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x")));
  Answers answers;
  // The new service answers 1 at once, 2 after a while, then crashes on 3 (which waits for those two answers).
  client->performComparison(fake("distance-1"), fake("x"), answers.handler(1));
  client->performComparison(fake("slow-400-2"), fake("x"), answers.handler(2));
  client->performComparison(fake("crash-2"), fake("x"), answers.handler(3));
  ASSERT_TRUE(answers.waitFor({1}));
  // One answer is past the interval of 0: these wait for the restart.
  client->performComparison(fake("pid"), fake("x"), answers.handler(4));
  client->performComparison(fake("pid"), fake("x"), answers.handler(5));
  ASSERT_TRUE(answers.waitFor({2, 3, 4, 5}));

  EXPECT_EQ(answers.get(1).distance, 1.0f);
  EXPECT_EQ(answers.get(2).distance, 2.0f);
  EXPECT_FALSE(answers.get(2).error);
  EXPECT_EQ(answers.get(3).error.localizedDescription(), kCrashed);
  EXPECT_EQ(answers.get(3).distance, 0.0f);
  for (int held : {4, 5}) {
    EXPECT_FALSE(answers.get(held).error) << held;
    EXPECT_NE(answers.get(held).distance, firstService);
  }
  EXPECT_EQ(answers.get(4).distance, answers.get(5).distance);
}

// A service that hangs, or answers what is no message, is ended and replaced; its request fails within the
// time-out and the next request is answered by a new service.
TEST(KLBitmapComparisonService, HangingOrDamagedServiceFailsItsRequestAndIsReplaced)
{
  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  DefaultsValue interval(QStringLiteral("bitmapXPCRelaunchInterval"), 100);
  // Long enough for a service to start under the sanitizers on a busy machine: the time-out counts from when a
  // request is taken on, starting its service included.
  constexpr auto timeout = 8s;
  auto client = KLBitmapComparisonService::create(quickOptions(timeout));

  const float before = EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x")));
  Answers answers;
  const auto start = std::chrono::steady_clock::now();
  client->performComparison(fake("hang"), fake("x"), answers.handler(1));
  // Waiting behind the hanging one, far from late when that one is: it goes to the new service with time to spare.
  std::this_thread::sleep_for(timeout - 2s);
  client->performComparison(fake("distance-3"), fake("x"), answers.handler(2));
  ASSERT_TRUE(answers.waitFor({1}, 2 * timeout));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, timeout);
  EXPECT_LT(waited, timeout + 2s);
  ASSERT_TRUE(answers.waitFor({2}, 2 * timeout));
  const Answer hung = answers.get(1);
  EXPECT_EQ(hung.error.domain(), RLErrorDomain);
  EXPECT_EQ(hung.error.code(), 1007);
  EXPECT_EQ(hung.error.localizedDescription(),
            QStringLiteral("Creating image for bitmap comparison timed out (hang:library vs. x:library)"));
  EXPECT_EQ(answers.get(2).distance, 3.0f);
  EXPECT_FALSE(answers.get(2).error) << qPrintable(answers.get(2).error.localizedDescription());
  const float afterHang = EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x")));
  EXPECT_NE(afterHang, before);

  auto damaged = client->performComparisonSync(fake("garbage"), fake("x"));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().localizedDescription(), kCrashed);
  EXPECT_NE(EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x"))), afterHang);
  EXPECT_EQ(client->serviceLaunchCount(), 3u);

  // Each request was answered once, the late ones included.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(answers.get(1).calls, 1);
  EXPECT_EQ(answers.get(2).calls, 1);
}

// Callers waiting side by side, with restarts and crashes among their requests: every request is answered exactly
// once, with its own distance or the crash, and a crash takes at most the requests running beside it.
TEST(KLBitmapComparisonService, EveryRequestIsAnsweredOnceUnderLoad)
{
  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  DefaultsValue interval(QStringLiteral("bitmapXPCRelaunchInterval"), 3);
  auto client = KLBitmapComparisonService::create(quickOptions());
  Answers answers;
  constexpr int callers = 4;
  constexpr int perCaller = 10;
  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller)
    threads.emplace_back([&, caller] {
      for (int i = 0; i < perCaller; ++i) {
        const int number = caller * perCaller + i;
        const QString name = number % 10 == 7 ? QStringLiteral("crash") : QStringLiteral("distance-%1").arg(number);
        client->performComparison(fake(name), fake("x"), answers.handler(number));
        answers.waitFor({number});
      }
    });
  for (auto &thread : threads)
    thread.join();
  int crashed = 0;
  for (int number = 0; number < callers * perCaller; ++number) {
    const Answer answer = answers.get(number);
    EXPECT_EQ(answer.calls, 1) << number;
    if (answer.error) {
      EXPECT_EQ(answer.error.localizedDescription(), kCrashed) << number;
      ++crashed;
    } else {
      EXPECT_EQ(answer.distance, float(number)) << number;
    }
    // A request that ends its service never comes back with a distance.
    EXPECT_TRUE(number % 10 != 7 || answer.error) << number;
  }
  // Four crashing requests, each taking at most the three others running beside it.
  EXPECT_LE(crashed, 4 * callers);
  // Every crash ends a service, and each caller goes on after its crash.
  EXPECT_GE(client->serviceLaunchCount(), 5u);
}

// The service runs up to eight comparisons at once: eight that each wait for eight to run all finish, twice over,
// and no more than eight ever ran together.
TEST(KLBitmapComparisonService, ServiceRunsEightComparisonsAtOnce)
{
  FakeServiceClient running;
  auto &client = running.client;
  Answers answers;
  for (int i = 0; i < 16; ++i)
    client->performComparison(fake(QStringLiteral("meet-8-%1").arg(i)), fake("x"), answers.handler(i));
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(answers.waitFor({i}));
    EXPECT_FALSE(answers.get(i).error) << i;
    EXPECT_EQ(answers.get(i).distance, float(i)) << "-1: its group of eight never all ran at once";
  }
  EXPECT_EQ(EXPECT_VALUE(client->performComparisonSync(fake("peak"), fake("x"))), 8.0f);
  EXPECT_EQ(client->serviceLaunchCount(), 1u);
}

// Answers come back as the service finishes them, each to the caller of its own request.
TEST(KLBitmapComparisonService, RepliesOutOfOrderReachTheirOwnCallers)
{
  FakeServiceClient running;
  auto &client = running.client;
  Answers answers;
  client->performComparison(fake("slow-900-1"), fake("x"), answers.handler(1));
  client->performComparison(fake("slow-300-2"), fake("x"), answers.handler(2));
  client->performComparison(fake("distance-3"), fake("x"), answers.handler(3));
  ASSERT_TRUE(answers.waitFor({1, 2, 3}));
  EXPECT_EQ(answers.order(), (std::vector<int>{3, 2, 1}));
  for (int number : {1, 2, 3}) {
    EXPECT_FALSE(answers.get(number).error) << number;
    EXPECT_EQ(answers.get(number).distance, float(number));
  }
}

// A service killed with comparisons running and waiting in it fails every one of them at once, long before the
// time-out, and the next comparison starts a new one.
TEST(KLBitmapComparisonService, KillingTheServiceFailsEveryComparisonInFlight)
{
  FakeServiceClient running;
  auto &client = running.client;
  const float pid = EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x")));
  ASSERT_GT(pid, 0.0f);
  Answers answers;
  constexpr int InFlight = 10;
  for (int i = 0; i < InFlight; ++i)
    client->performComparison(fake("slow-60000-1"), fake("x"), answers.handler(i));
  ASSERT_TRUE(
      test::waitUntil([&] { return client->performComparisonSync(fake("peak"), fake("x")).value_or(0) == 8.0f; }, 10s));
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  for (int i = 0; i < InFlight; ++i) {
    ASSERT_TRUE(answers.waitFor({i}, 10s)) << i;
    EXPECT_EQ(answers.get(i).error.localizedDescription(), kCrashed) << i;
    EXPECT_EQ(answers.get(i).calls, 1) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 5s);
  EXPECT_NE(EXPECT_VALUE(client->performComparisonSync(fake("pid"), fake("x"))), pid);
  EXPECT_EQ(client->serviceLaunchCount(), 2u);
}

TEST(KLBitmapComparisonService, ServiceThatCannotStartFailsAtOnce)
{
  KLBitmapComparisonServiceOptions options = quickOptions();
  options.serviceName = QStringLiteral("com.brindlecote.NoSuchService");
  auto client = KLBitmapComparisonService::create(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->performComparisonSync(fake("pid"), fake("x")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(KLBitmapComparisonService, OpenRequestsAreCancelledWhenTheClientGoes)
{
  ServicesFolder services(VELMORA_FAKE_DUPLICATE_MATCHER);
  Answers answers;
  {
    auto client = KLBitmapComparisonService::create(quickOptions());
    client->performComparison(fake("hang"), fake("x"), answers.handler(1));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answers.waitFor({1}));
  EXPECT_TRUE(answers.get(1).error.isUserCancelledError());
}

// The real service program, end to end.
TEST(KLBitmapComparisonService, RealServiceComparesFiles)
{
  ServicesFolder services(VELMORA_DUPLICATE_MATCHER);
  QTemporaryDir folder;
  auto write = [&](const QString &name, const QImage &image) {
    const QString path = folder.filePath(name);
    EXPECT_TRUE(image.save(path));
    return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(path), KLObjectIdentifier(name, "folder"));
  };
  const auto photo = write("photo.jpg", TWKMakeSamplePhoto(5, {400, 300}));
  const auto copy = write("copy.png", TWKMakeSamplePhoto(5, {200, 150}));
  QImage blackImage(64, 64, QImage::Format_RGB32);
  blackImage.fill(Qt::black);
  QImage whiteImage = blackImage;
  whiteImage.fill(Qt::white);
  const auto black = write("black.png", blackImage);
  const auto white = write("white.png", whiteImage);

  DefaultsValue interval(QStringLiteral("bitmapXPCRelaunchInterval"), 100);
  auto client = KLBitmapComparisonService::create();
  EXPECT_EQ(EXPECT_VALUE(client->performComparisonSync(photo, photo)), 0.0f);
  EXPECT_LT(EXPECT_VALUE(client->performComparisonSync(photo, copy)), 10.0f);
  EXPECT_EQ(EXPECT_VALUE(client->performComparisonSync(white, black)), 255.0f);

  // Many at once, each answered with its own pair's distance.
  Answers answers;
  const int levels[] = {3, 250, 17, 128, 64, 200, 9, 90, 31, 177, 255, 1};
  for (int i = 0; i < int(std::size(levels)); ++i) {
    QImage grey = blackImage;
    grey.fill(QColor(levels[i], levels[i], levels[i]));
    client->performComparison(write(QStringLiteral("grey-%1.png").arg(i), grey), black, answers.handler(i));
  }
  for (int i = 0; i < int(std::size(levels)); ++i) {
    ASSERT_TRUE(answers.waitFor({i}));
    EXPECT_FALSE(answers.get(i).error) << qPrintable(answers.get(i).error.localizedDescription());
    EXPECT_EQ(answers.get(i).distance, float(levels[i])) << i;
  }

  // As the tree search calls it.
  const auto comparator = KLServiceBitmapComparator(nullptr);
  EXPECT_EQ(EXPECT_VALUE(comparator(black, white)), 255.0f);

  // The service's own errors reach the caller as it made them.
  auto missing = client->performComparisonSync(
      photo, KLComparisonPayload(0, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain(), QStringLiteral("Velmora"));
  EXPECT_EQ(missing.error().code(), -1);
  EXPECT_EQ(missing.error().localizedDescription(), QStringLiteral("Invalid payload (no fileURL)"));
  auto outside = client->performComparisonSync(
      photo, KLComparisonPayload::withFileURL(
                 QUrl::fromLocalFile(folder.path() + "/../" + QFileInfo(folder.path()).fileName() + "/photo.jpg"),
                 KLObjectIdentifier("u", "l")));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().localizedDescription().startsWith(QStringLiteral("Not an absolute, clean path")));
}
