#pragma once

// The fixture of the tests that talk to the stand-in photo application with events: a harness, libraries of the
// builder, and the events the application's clients send.

#include "tests/platform/photoapp/PhotoAppTestSupport.h"

#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUList.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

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
    const QString path = harness.makeLibrary(name, assets, 3);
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

  // The reply to an event, or why none came (time-out, the application gone, no such process).
  using Reply = RLResult<std::shared_ptr<AUAppleEvent>>;

  static Reply send(const std::shared_ptr<AUAppleEvent> &event, qint32 timeoutTicks = 10 * 60)
  {
    return event->sendWithMode(AE::kAEWaitReply, timeoutTicks);
  }

  static Reply count(qint32 pid, DescType cls, const AUDescriptorPtr &container = AUDescriptor::nullDescriptor())
  {
    return send(AUAppleEvent::countEventToApp(AUAddress::addressWithPid(pid), container, cls));
  }

  static qint64 countOf(qint32 pid, DescType cls)
  {
    const Reply reply = count(pid, cls);
    if (!reply || (*reply)->replyErr() != 0)
      return -1;
    auto number = (*reply)->reply() ? (*reply)->reply()->coerceToLongLong() : nullptr;
    return number ? number->longLongValue() : -1;
  }

  static Reply get(qint32 pid, const AUDescriptorPtr &object)
  {
    return send(AUAppleEvent::getDataEventToApp(AUAddress::addressWithPid(pid), object));
  }

  static Reply quit(qint32 pid, qint32 timeoutTicks = 10 * 60)
  {
    return send(AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AUCode("quit"), AUAddress::addressWithPid(pid)),
                timeoutTicks);
  }

  static AUDescriptorPtr property(const AUDescriptorPtr &container, DescType code)
  {
    return AUObjectSpecifier::propertySpecifierWithContainer(container, code);
  }

  static Reply set(qint32 pid, const AUDescriptorPtr &object, const AUDescriptorPtr &value)
  {
    return send(AUAppleEvent::setDataEventToApp(AUAddress::addressWithPid(pid), object, value));
  }

  // An event of the application's vocabulary with its parameters.
  static Reply sendEvent(qint32 pid, AEEventClass eventClass, AEEventID eventID,
                         const QList<QPair<AEKeyword, AUDescriptorPtr>> &parameters)
  {
    auto event = AUAppleEvent::eventWithEventClass(eventClass, eventID, AUAddress::addressWithPid(pid));
    for (const auto &[keyword, value] : parameters)
      event->setParameter(keyword, value);
    return send(event);
  }

  // The error number of a reply; 1 when no reply came.
  static qint32 errorOf(const Reply &reply) { return reply ? (*reply)->replyErr() : 1; }

  PhotoAppHarness harness;
};

} // namespace velmora::test
