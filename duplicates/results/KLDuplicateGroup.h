#pragma once

#include "duplicates/results/KLDuplicatePhoto.h"
#include "foundation/core/RLError.h"
#include "foundation/observation/RLObject.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class KLDuplicateAnalysis;

// One set of photos or videos that are duplicates of each other. Attached to an analysis, its photos are read from
// the analysis's match database on first use and kept (once, also when several threads ask first); detached, they
// are the list it was made with.
class KLDuplicateGroup : public RLObject
{
public:
  KLDuplicateGroup(QString identifier, std::vector<KLDuplicatePhotoPtr> duplicatePhotos);
  KLDuplicateGroup() = delete;
  RL_DECLARE_KEY_TABLE()
  QString className() const override { return QStringLiteral("KLDuplicateGroup"); }

  std::vector<KLDuplicatePhotoPtr> duplicatePhotos() const;
  // The first photo whose asset's identifier (computed afresh) equals `identifier`.
  KLDuplicatePhotoPtr duplicatePhoto(const KLObjectIdentifier &identifier) const;
  qint64 photoCount() const { return qint64(duplicatePhotos().size()); }
  std::vector<KLDuplicatePhotoPtr> keeperPhotos() const;
  std::vector<KLDuplicatePhotoPtr> nonkeeperPhotos() const;

  std::optional<QString> name() const;
  void setName(const std::optional<QString> &name);
  QString identifier() const;
  void setIdentifier(const QString &identifier);
  // The first photo's date, or the distant past.
  QDateTime date() const;
  bool containsOnlyPhotos(const QString &originalLibraryIdentifier) const;

  std::shared_ptr<KLDuplicateAnalysis> duplicateAnalysis() const { return m_duplicateAnalysis.lock(); }
  void setDuplicateAnalysis(const std::shared_ptr<KLDuplicateAnalysis> &analysis);

  // The error of reading the photos from the match database, none when they were read (or not yet asked for). A
  // group whose photos could not be read is empty; this tells it from a group that lost its members.
  RLError photosFetchError() const;

  // "[\n\t\"…\",\n\t\"… (Keeper)\"\n]"; the locale does not change the text.
  QString descriptionWithLocale(const QLocale *locale, int indent) const override;
  QVariantMap debugDictionary() const override;

private:
  std::vector<KLDuplicatePhotoPtr> fetchDuplicatePhotos(const std::shared_ptr<KLDuplicateAnalysis> &analysis);

  std::weak_ptr<KLDuplicateAnalysis> m_duplicateAnalysis;
  struct State
  {
    std::vector<KLDuplicatePhotoPtr> manualDuplicatePhotos;
    std::optional<std::vector<KLDuplicatePhotoPtr>> fetchedDuplicatePhotos;
    std::optional<QString> name;
    QString identifier;
    RLError fetchError;
  };
  mutable RLSynchronized<State> m_state;
  // Held while the photos are read, so that two first readers make one list.
  mutable std::mutex m_fetchLock;
};

using KLDuplicateGroupPtr = std::shared_ptr<KLDuplicateGroup>;

} // namespace velmora
