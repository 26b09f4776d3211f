#pragma once

#include "appfoundation/operations/KLOperation.h"

#include <QImage>
#include <QUrl>

#include <optional>

namespace velmora {

struct KLBitmapComparison;

// How different two pictures look, in this process (KLBitmapDistance.h): 0 (the same) to 255. With debug
// information, the prepared pictures, their difference and a summary "Info.plist" are written to a new folder
// "Comparison" (" 2", " 3", … when taken) inside the debug folder.
class KLCompareBitmapOperation : public KLOperation, public RLSyncOperationProtocol<float>
{
public:
  struct DebugInfo
  {
    QUrl debugCacheURL;
    QString leftUuid;
    QString rightUuid;
  };

  KLCompareBitmapOperation(QImage leftImage, QImage rightImage, bool useGrayscale,
                           std::optional<DebugInfo> debugInfo = std::nullopt);

  const QImage &leftImage() const { return m_leftImage; }
  const QImage &rightImage() const { return m_rightImage; }
  bool useGrayscale() const { return m_useGrayscale; }
  const std::optional<DebugInfo> &debugInfo() const { return m_debugInfo; }

  // Throws the comparison's error (errorWithDescription).
  float perform() override;

private:
  void writeDebugOutput(const QString &folder, const KLBitmapComparison &forward);

  const QImage m_leftImage;
  const QImage m_rightImage;
  const bool m_useGrayscale;
  const std::optional<DebugInfo> m_debugInfo;
};

} // namespace velmora
