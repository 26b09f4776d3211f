/*
 * Builds a change iterator by reading a photo library's persistent change history once, at
 * creation, and merging each change's asset details into three identifier sets. make fills the
 * sets and the next-reading token before it returns. The inserted and updated assets are fetched
 * from the store on first call and then kept, unless a setter has already put a value there. A
 * process-wide hook, installed by tests, runs between reading the history and merging it, so a
 * test can make a change at exactly that moment. description prints each set sorted, so iterators
 * with equal sets print alike.
 */
#include "stores/photokit/KLPhotoKitAssetChangeIterator.h"

#include "foundation/core/RLKeptValue.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QStringList>

namespace velmora {

namespace {

// Function-local static, built on first call and shared by every iterator in the process;
// RLSynchronized guards setting and reading it across threads.
RLSynchronized<std::function<void()>> &historyReadHook()
{
  static RLSynchronized<std::function<void()>> hook;
  return hook;
}

QString setDescription(const QSet<QString> &identifiers)
{
  // Sorting makes the text independent of QSet's hash order: {"b","a"} prints as {a, b}, and an
  // empty set prints as {}.
  QStringList sorted(identifiers.begin(), identifiers.end());
  sorted.sort();
  return QStringLiteral("{") + sorted.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace

void KLPhotoKitAssetChangeIterator::setHistoryReadHookForTesting(std::function<void()> hook)
{
  historyReadHook().set(std::move(hook));
}

KLPhotoKitAssetChangeIterator::KLPhotoKitAssetChangeIterator(std::shared_ptr<KLPhotoKitStore> libraryStore,
                                                             PHPersistentChangeToken sinceToken,
                                                             PHPersistentChangeToken currentToken)
    : m_libraryStore(std::move(libraryStore)), m_sinceToken(std::move(sinceToken)),
      m_currentToken(std::move(currentToken))
{}

RLResult<std::shared_ptr<KLPhotoKitAssetChangeIterator>>
KLPhotoKitAssetChangeIterator::make(std::shared_ptr<KLPhotoKitStore> libraryStore,
                                    const PHPersistentChangeToken &sinceToken,
                                    const PHPersistentChangeToken &currentToken)
{
  // Built before the history is read so the loop can fill its sets directly; on any failure below
  // it is dropped with the result.
  auto iterator = std::make_shared<KLPhotoKitAssetChangeIterator>(libraryStore, sinceToken, currentToken);
  RLResult<PHPersistentChangeFetchResult> history =
      libraryStore->photoLibrary()->fetchPersistentChangesSinceToken(sinceToken);
  // A history that cannot be read fails the whole make; no partly filled iterator is returned.
  if (!history)
    return RLFailure(history.error());
  // The hook is called through a local copy, so the stored hook may be replaced while this one
  // runs.
  if (const std::function<void()> hook = historyReadHook().get())
    hook();
  // The last change read is where the next reading starts; the token read before the history only when there was
  // none. A token read afresh now would pass over whatever was written since the history was read.
  PHPersistentChangeToken last = currentToken;
  // Changes are merged in history order. An identifier appears once per set but may sit in several
  // sets, e.g. an asset inserted and then updated lands in both.
  for (const PHPersistentChange &change : *history) {
    RLResult<PHPersistentChangeDetails> details = change.changeDetailsForObjectType(PHObjectType::Asset);
    // One unreadable change fails everything, because skipping it would move the token past a
    // change that was never reported.
    if (!details)
      return RLFailure(details.error());
    iterator->m_insertedLocalIdentifiers.unite(details->insertedLocalIdentifiers);
    iterator->m_updatedLocalIdentifiers.unite(details->updatedLocalIdentifiers);
    iterator->m_deletedLocalIdentifiers.unite(details->deletedLocalIdentifiers);
    last = change.changeToken();
  }
  // Worked: changes t5 and t6 after sinceToken t4 give a next start of t6; an empty history gives
  // currentToken.
  iterator->m_lastChangeToken.set(KLPersistentChangeToken::photoKit(last.archivedData()));
  return iterator;
}

std::vector<KLAssetPtr> KLPhotoKitAssetChangeIterator::fetch(const QSet<QString> &identifiers) const
{
  // The store resolves the local identifiers; an identifier whose asset is gone yields no entry.
  return KLFetchResultAllAssets(*m_libraryStore->fetchAssets(identifiers));
}

std::vector<KLAssetPtr> KLPhotoKitAssetChangeIterator::insertedAssets()
{
  // Fetched once, on first call, from the identifier set that make built; a setInsertedAssets call
  // before then replaces the fetch.
  return RLKeptOrMade(m_insertedAssets, [&] { return fetch(m_insertedLocalIdentifiers); });
}

std::vector<KLAssetPtr> KLPhotoKitAssetChangeIterator::updatedAssets()
{
  // The same rule as insertedAssets, applied to the updated identifiers.
  return RLKeptOrMade(m_updatedAssets, [&] { return fetch(m_updatedLocalIdentifiers); });
}

std::vector<KLObjectIdentifier> KLPhotoKitAssetChangeIterator::deletedAssetIdentifiers()
{
  // Deleted assets cannot be fetched, so each local identifier is paired with the store's library
  // identifier, which is read once for the whole set.
  return RLKeptOrMade(m_deletedAssetIdentifiers, [&] {
    std::vector<KLObjectIdentifier> identifiers;
    const QString libraryIdentifier = m_libraryStore->libraryIdentifier();
    for (const QString &localIdentifier : m_deletedLocalIdentifiers)
      identifiers.emplace_back(localIdentifier, libraryIdentifier);
    return identifiers;
  });
}

QString KLPhotoKitAssetChangeIterator::description()
{
  // Read once so that the null check and the printed token agree even if setLastChangeToken runs
  // at the same time.
  const KLChangeTokenPtr token = lastChangeToken();
  return QStringLiteral("KLPhotoKitAssetChangeIterator: inserted ") + setDescription(m_insertedLocalIdentifiers) +
         QStringLiteral(", updated ") + setDescription(m_updatedLocalIdentifiers) + QStringLiteral(", deleted ") +
         setDescription(m_deletedLocalIdentifiers) + QStringLiteral(", lastChangeToken ") +
         (token ? token->description() : QStringLiteral("null"));
}

} // namespace velmora
