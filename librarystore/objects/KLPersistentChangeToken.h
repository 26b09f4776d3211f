#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <variant>

namespace velmora {

// How far a library has changed, in the form of the back-end that made it. The native token of either kind is the
// back-end's own opaque bytes (the photo-framework stand-in's change sequence, the direct store's history
// position); only that back-end reads them. Immutable, shared between threads as a shared pointer to const.
class KLPersistentChangeToken
{
public:
  struct PhotoKit
  {
    QByteArray native;
    friend bool operator==(const PhotoKit &, const PhotoKit &) = default;
  };
  struct DirectStore
  {
    QByteArray native;
    friend bool operator==(const DirectStore &, const DirectStore &) = default;
  };
  using Token = std::variant<PhotoKit, DirectStore>;

  explicit KLPersistentChangeToken(Token token) : m_token(std::move(token)) {}
  static std::shared_ptr<const KLPersistentChangeToken> photoKit(QByteArray native);
  static std::shared_ptr<const KLPersistentChangeToken> directStore(QByteArray native);

  const Token &token() const { return m_token; }
  const PhotoKit *photoKitToken() const { return std::get_if<PhotoKit>(&m_token); }
  const DirectStore *directStoreToken() const { return std::get_if<DirectStore>(&m_token); }
  // "KLPersistentChangeToken photoKit(<native bytes in hex>)"
  QString description() const;

  // The stored form, the same bytes in every storage path: "KLCT", a format byte (1), the kind (0 photoKit,
  // 1 directStore) and the native bytes. The kind travels with the token because both kinds are plain bytes.
  QByteArray unifiedRepresentation() const;
  // Back from the stored form; fails with "Keyed unarchiving failed" for bytes that are not a stored token and
  // "Unexpected unarchived token kind <n>" for an unknown kind.
  static RLResult<std::shared_ptr<const KLPersistentChangeToken>> fromUnifiedRepresentation(const QByteArray &data);
  // The coded form (one data value): as above, a failure wrapped with the message "Error unarchiving persistent
  // change token data <bytes in upper-case hex>".
  static RLResult<std::shared_ptr<const KLPersistentChangeToken>> decode(const QByteArray &data);
  // The column form of the index's admin record: a null column is no token; stored data that cannot be decoded
  // fails with "Could not decode persistent change token <reason>" so the index rebuilds instead of guessing.
  static RLResult<std::shared_ptr<const KLPersistentChangeToken>> fromColumnValue(const QVariant &value);

private:
  Token m_token;
};

} // namespace velmora
