/*
 * Checks the value rules of KLLoadableMediaContent and how KLLoadMediaOperation turns a perform()
 * outcome into imageResultOrError. FixedLoadOperation returns or throws a preset outcome, so each
 * test fixes exactly what the operation produced. Content compares by identity of the held
 * pointer. Of the values tried, fromMedia accepts only a non-null image pointer and a live photo.
 */
#include "librarystore/media/KLLoadMediaOperation.h"

#include "platform/photos/PHImageManager.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Loads whatever it was given, or fails with the given error.
class FixedLoadOperation final : public KLLoadMediaOperation
{
public:
  explicit FixedLoadOperation(RLResult<KLLoadableMediaContent> outcome)
      : KLLoadMediaOperation("FixedLoadOperation"), m_outcome(std::move(outcome))
  {}
  // Moves the stored outcome out. valueOrThrow throws a failure as the RLErrorException that
  // runOperation passes on.
  KLLoadableMediaContent perform() override { return std::move(m_outcome).valueOrThrow(); }

private:
  RLResult<KLLoadableMediaContent> m_outcome;
};

std::shared_ptr<const QImage> makeImage()
{
  auto image = std::make_shared<QImage>(4, 3, QImage::Format_RGB32);
  image->fill(Qt::red);
  return image;
}

} // namespace

TEST(KLLoadableMediaContent, EqualityIsIdentityOfTheHeldObject)
{
  const auto image = makeImage();
  const auto samePixels = makeImage();
  EXPECT_EQ(KLLoadableMediaContent::image(image), KLLoadableMediaContent::image(image));
  // Two images with identical pixels still differ, because equality compares the shared pointers,
  // not the pixels.
  EXPECT_FALSE(KLLoadableMediaContent::image(image) == KLLoadableMediaContent::image(samePixels));
  auto item = std::make_shared<const AVPlayerItem>(AVPlayerItem{QStringLiteral("/v.mov"), 1.0});
  EXPECT_FALSE(KLLoadableMediaContent::video(item) == KLLoadableMediaContent::image(image));
}

TEST(KLLoadableMediaContent, FromMediaTakesOnlyLoadableValues)
{
  const auto image = makeImage();
  const std::optional<KLLoadableMediaContent> content = KLLoadableMediaContent::fromMedia(std::any(image));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->imageValue().get(), image.get());
  auto livePhoto = std::make_shared<PHLivePhoto>();
  ASSERT_TRUE(KLLoadableMediaContent::fromMedia(std::any(livePhoto)));
  EXPECT_TRUE(KLLoadableMediaContent::fromMedia(std::any(livePhoto))->isLivePhoto());
  EXPECT_FALSE(KLLoadableMediaContent::fromMedia(std::any(QStringLiteral("text"))));
  EXPECT_FALSE(KLLoadableMediaContent::fromMedia(std::any()));
  // A null image pointer is refused even though its type matches.
  EXPECT_FALSE(KLLoadableMediaContent::fromMedia(std::any(std::shared_ptr<const QImage>())));
}

TEST(KLLoadMediaOperation, ImageResultOrErrorGivesTheImageOrFails)
{
  const auto image = makeImage();
  auto loaded = std::make_shared<FixedLoadOperation>(KLLoadableMediaContent::image(image));
  loaded->runOperation();
  ASSERT_TRUE(loaded->imageResultOrError());
  EXPECT_EQ(loaded->imageResultOrError()->get(), image.get());

  auto video = std::make_shared<FixedLoadOperation>(
      KLLoadableMediaContent::video(std::make_shared<const AVPlayerItem>(AVPlayerItem{QStringLiteral("/v.mov"), 1})));
  video->runOperation();
  // The video loaded successfully, yet imageResultOrError reports it as a type mismatch.
  ASSERT_FALSE(video->imageResultOrError());
  EXPECT_EQ(video->imageResultOrError().error().localizedDescription(),
            QStringLiteral("Tried to retrieve image from a different loaded type"));

  const RLError failure = RLError::errorWithDescription(QStringLiteral("boom"));
  auto failed = std::make_shared<FixedLoadOperation>(RLFailure(failure));
  // The thrown error is kept, so imageResultOrError afterwards returns the same description.
  EXPECT_THROW(failed->runOperation(), RLErrorException);
  ASSERT_FALSE(failed->imageResultOrError());
  EXPECT_EQ(failed->imageResultOrError().error().localizedDescription(), QStringLiteral("boom"));
}
