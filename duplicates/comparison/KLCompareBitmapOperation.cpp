/*
 * Runs the shared comparison in this process as a synchronous operation. With debug information it
 * also compares the reversed pair and writes the prepared pictures, both difference and average
 * images and an XML property list summary into a fresh folder. perform picks the folder name,
 * compares, and only then passes the forward result to writeDebugOutput. A failed comparison in
 * either direction leaves as a thrown RLErrorException.
 */
#include "duplicates/comparison/KLCompareBitmapOperation.h"

#include "duplicates/comparison/KLBitmapDistance.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDir>

namespace velmora {

namespace {

RLError comparisonError(const QString &message)
{
  // Errors of this operation carry only the message as their description.
  return RLError::errorWithDescription(message);
}

// A store's uuid may hold "/", which must not reach a file name as a folder separator.
QString fileNamePart(QString text)
{
  return text.replace(QLatin1Char('/'), QLatin1Char(':'));
}

} // namespace

KLCompareBitmapOperation::KLCompareBitmapOperation(QImage leftImage, QImage rightImage, bool useGrayscale,
                                                   std::optional<DebugInfo> debugInfo)
    : KLOperation("KLCompareBitmapOperation"), m_leftImage(std::move(leftImage)), m_rightImage(std::move(rightImage)),
      m_useGrayscale(useGrayscale), m_debugInfo(std::move(debugInfo))
{}

float KLCompareBitmapOperation::perform()
{
  QString debugFolder;
  // The unique name is chosen before comparing, while the folder itself is only made in
  // writeDebugOutput.
  if (m_debugInfo)
    debugFolder = RLFileManager::rl_currentThreadFileManager().rl_uniqueFilePathForName(
        QStringLiteral("Comparison"), m_debugInfo->debugCacheURL.toLocalFile());
  auto comparison =
      KLCompareBitmaps(m_leftImage, m_rightImage, m_useGrayscale, comparisonError, m_debugInfo.has_value());
  if (!comparison)
    throw RLErrorException(comparison.error());
  if (m_debugInfo)
    writeDebugOutput(debugFolder, *comparison);
  return comparison->distance;
}

void KLCompareBitmapOperation::writeDebugOutput(const QString &folder, const KLBitmapComparison &forward)
{
  // The same pair the other way round: the distance is symmetric, and the summary shows that it was.
  auto flipped = KLCompareBitmaps(m_rightImage, m_leftImage, m_useGrayscale, comparisonError, true);
  // A failure here throws out of perform even though the forward distance was already found.
  if (!flipped)
    throw RLErrorException(flipped.error());

  // A failed write of a debug file is no failure of the comparison.
  if (!QDir().mkpath(folder))
    return;
  // Save results are ignored, so one file that cannot be written does not stop the others.
  auto write = [&](const QImage &image, const QString &name) {
    (void)image.save(folder + QLatin1Char('/') + name, "PNG");
  };
  write(forward.first, QStringLiteral("leftImage-%1-%2.png")
                           .arg(KLBitmapSizeText(m_leftImage.size()), fileNamePart(m_debugInfo->leftUuid)));
  write(forward.second, QStringLiteral("rightImage-%1-%2.png")
                            .arg(KLBitmapSizeText(m_rightImage.size()), fileNamePart(m_debugInfo->rightUuid)));
  write(forward.difference, QStringLiteral("subtractImage.png"));
  write(forward.average, QStringLiteral("outputImage.png"));
  write(flipped->difference, QStringLiteral("flipSubtractImage.png"));
  write(flipped->average, QStringLiteral("flipOutputImage.png"));
  // average and flipAverage hold the distances of the two directions side by side.
  const QVariantMap info{
      {QStringLiteral("targetSize"), KLBitmapSizeText(forward.targetSize)},
      {QStringLiteral("average"), double(forward.distance)},
      {QStringLiteral("flipAverage"), double(flipped->distance)},
      {QStringLiteral("leftUuid"), m_debugInfo->leftUuid},
      {QStringLiteral("rightUuid"), m_debugInfo->rightUuid},
      {QStringLiteral("leftSize"), KLBitmapSizeText(m_leftImage.size())},
      {QStringLiteral("rightSize"), KLBitmapSizeText(m_rightImage.size())},
  };
  (void)RLPropertyList::writeFile(info, folder + QStringLiteral("/Info.plist"), RLPropertyListFormat::XML);
}

} // namespace velmora
