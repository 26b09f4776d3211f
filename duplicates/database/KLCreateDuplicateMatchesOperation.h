#pragma once

// Groups the tracked photos or videos of the libraries taking part by their metadata (read from each library's
// search index) and records every group of two or more in a match table. With a destination library, a group that
// lies wholly inside it is left out.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "platform/photos/PHAssetTypes.h"

#include <QHash>
#include <QString>

#include <memory>

namespace velmora {

class KLAssetTracker;
class KLDuplicateMatchDatabase;
class KLLibraryIndex;

class KLCreateDuplicateMatchesOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLCreateDuplicateMatchesOperation(std::shared_ptr<KLAssetTracker> assetTracker,
                                    QHash<QString, std::shared_ptr<KLLibraryIndex>> libraryIndexes,
                                    KLDuplicateMetadataSettings metadataSettings,
                                    std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase, QString matchTableName,
                                    PHAssetMediaType assetMediaType);

  const std::shared_ptr<KLAssetTracker> &assetTracker() const { return m_assetTracker; }
  const QHash<QString, std::shared_ptr<KLLibraryIndex>> &libraryIndexes() const { return m_libraryIndexes; }
  const KLDuplicateMetadataSettings &metadataSettings() const { return m_metadataSettings; }
  const std::shared_ptr<KLDuplicateMatchDatabase> &matchDatabase() const { return m_matchDatabase; }
  const QString &matchTableName() const { return m_matchTableName; }
  PHAssetMediaType assetMediaType() const { return m_assetMediaType; }

  void perform() override;

private:
  const std::shared_ptr<KLAssetTracker> m_assetTracker;
  const QHash<QString, std::shared_ptr<KLLibraryIndex>> m_libraryIndexes;
  const KLDuplicateMetadataSettings m_metadataSettings;
  const std::shared_ptr<KLDuplicateMatchDatabase> m_matchDatabase;
  const QString m_matchTableName;
  const PHAssetMediaType m_assetMediaType;
};

} // namespace velmora
