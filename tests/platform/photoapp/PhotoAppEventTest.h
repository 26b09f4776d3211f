#pragma once

// The fixture of the tests that talk to the stand-in photo application with events: a harness, libraries of the
// builder, and the events the application's clients send.

#include "tests/platform/photoapp/PhotoAppTestSupport.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUList.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"
#include "platform/photolibrary/SyntheticLibrary.h"

#include <gtest/gtest.h>

namespace velmora::test {

constexpr DescType cMediaItem = AUCode("IPmi");
constexpr DescType cContainer = AUCode("IPct");
constexpr DescType cAlbum = AUCode("IPal");
constexpr DescType cFolder = AUCode("IPfd");
constexpr DescType pName = AUCode("pnam");
constexpr DescType pFavorite = AUCode("favo");

class PhotoAppTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    AUAppleEvent::setSendRetryCountSource([] { return 0; });
  }

  // A library of the builder with `assets` photos in three albums, one of them inside a folder.
  QString makeLibrary(const QString &name, int assets = 12)
  {
    const QString path = harness.folder() + QLatin1Char('/') + name + QStringLiteral(".photoslibrary");
    photolibrary::SyntheticLibrarySpec spec;
    spec.assets = assets;
    spec.albums = 2;
    spec.keywords = 3;
    spec.albumsPerAsset = 1;
    spec.keywordsPerAsset = 1;
    const RLResult<> made = photolibrary::makeSyntheticLibrary(path, QStringLiteral("15.4.1"), spec);
    EXPECT_TRUE(made) << qPrintable(made.errorOrNone().longDescription());
    auto library = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    EXPECT_TRUE(library) << qPrintable(library.errorOrNone().longDescription());
    if (library) {
      photolibrary::LibraryWriter writer(**library);
      const QString folder = writer.createFolder(QStringLiteral("Trips"), {}).value_or(QString());
      EXPECT_FALSE(folder.isEmpty());
      EXPECT_FALSE(writer.createAlbum(QStringLiteral("Inside"), folder).value_or(QString()).isEmpty());
    }
    return path;
  }

  static std::shared_ptr<AUAppleEvent> send(const std::shared_ptr<AUAppleEvent> &event, RLError *error,
                                            qint32 timeoutTicks = 10 * 60)
  {
    auto reply = event->sendWithMode(AE::kAEWaitReply, timeoutTicks);
    if (!reply) {
      if (error)
        *error = reply.error();
      return nullptr;
    }
    return *reply;
  }

  static std::shared_ptr<AUAppleEvent> count(qint32 pid, DescType cls, RLError *error,
                                             const AUDescriptorPtr &container = AUDescriptor::nullDescriptor())
  {
    return send(AUAppleEvent::countEventToApp(AUAddress::addressWithPid(pid), container, cls), error);
  }

  static qint64 countOf(qint32 pid, DescType cls)
  {
    RLError error;
    auto reply = count(pid, cls, &error);
    if (!reply || error || reply->replyErr() != 0)
      return -1;
    auto number = reply->reply() ? reply->reply()->coerceToLongLong() : nullptr;
    return number ? number->longLongValue() : -1;
  }

  static std::shared_ptr<AUAppleEvent> get(qint32 pid, const AUDescriptorPtr &object, RLError *error)
  {
    return send(AUAppleEvent::getDataEventToApp(AUAddress::addressWithPid(pid), object), error);
  }

  static std::shared_ptr<AUAppleEvent> quit(qint32 pid, RLError *error, qint32 timeoutTicks = 10 * 60)
  {
    return send(AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AUCode("quit"), AUAddress::addressWithPid(pid)),
                error, timeoutTicks);
  }

  static AUDescriptorPtr property(const AUDescriptorPtr &container, DescType code)
  {
    return AUObjectSpecifier::propertySpecifierWithContainer(container, code);
  }

  static std::shared_ptr<AUAppleEvent> set(qint32 pid, const AUDescriptorPtr &object, const AUDescriptorPtr &value)
  {
    return send(AUAppleEvent::setDataEventToApp(AUAddress::addressWithPid(pid), object, value), nullptr);
  }

  // An event of the application's vocabulary with its parameters; the reply (null when none came).
  static std::shared_ptr<AUAppleEvent> sendEvent(qint32 pid, AEEventClass eventClass, AEEventID eventID,
                                                 const QList<QPair<AEKeyword, AUDescriptorPtr>> &parameters)
  {
    auto event = AUAppleEvent::eventWithEventClass(eventClass, eventID, AUAddress::addressWithPid(pid));
    for (const auto &[keyword, value] : parameters)
      event->setParameter(keyword, value);
    return send(event, nullptr);
  }

  // The error number of a reply; 1 when no reply came.
  static qint32 errorOf(const std::shared_ptr<AUAppleEvent> &reply) { return reply ? reply->replyErr() : 1; }

  PhotoAppHarness harness;
};

} // namespace velmora::test
