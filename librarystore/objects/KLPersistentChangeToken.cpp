/*
 * Builds change tokens of either back-end kind and moves them to and from one stored byte form.
 * unifiedRepresentation writes the magic, the format byte, the kind byte and the native bytes.
 * fromUnifiedRepresentation checks that header and picks the kind. decode and fromColumnValue both
 * call it, and differ only in how they word a failure and in the column form's null case.
 */
#include "librarystore/objects/KLPersistentChangeToken.h"

#include "foundation/core/RLErrorBuilder.h"
#include "foundation/core/RLStringUtils.h"

namespace velmora {

namespace {

const QByteArray kMagic = QByteArrayLiteral("KLCT");
constexpr char kFormat = 1;
constexpr char kPhotoKitKind = 0;
constexpr char kDirectStoreKind = 1;

} // namespace

std::shared_ptr<const KLPersistentChangeToken> KLPersistentChangeToken::photoKit(QByteArray native)
{
  return std::make_shared<const KLPersistentChangeToken>(PhotoKit{std::move(native)});
}

std::shared_ptr<const KLPersistentChangeToken> KLPersistentChangeToken::directStore(QByteArray native)
{
  return std::make_shared<const KLPersistentChangeToken>(DirectStore{std::move(native)});
}

QString KLPersistentChangeToken::description() const
{
  if (const PhotoKit *token = photoKitToken())
    return QStringLiteral("KLPersistentChangeToken photoKit(") + hexString(token->native) + QLatin1Char(')');
  // The variant has only two alternatives, so a token that is not PhotoKit holds DirectStore.
  return QStringLiteral("KLPersistentChangeToken directStore(") + hexString(std::get<DirectStore>(m_token).native) +
         QLatin1Char(')');
}

QByteArray KLPersistentChangeToken::unifiedRepresentation() const
{
  QByteArray data = kMagic;
  data.append(kFormat);
  // For example, a photoKit token with native bytes "ab" is stored as the four magic bytes, then
  // 1, 0, 'a' and 'b': eight bytes in all.
  if (const PhotoKit *token = photoKitToken()) {
    data.append(kPhotoKitKind);
    data.append(token->native);
  } else {
    data.append(kDirectStoreKind);
    data.append(std::get<DirectStore>(m_token).native);
  }
  return data;
}

RLResult<std::shared_ptr<const KLPersistentChangeToken>>
KLPersistentChangeToken::fromUnifiedRepresentation(const QByteArray &data)
{
  // Six bytes: the magic plus the format and kind bytes. Shorter data fails, and exactly six bytes
  // gives an empty native token.
  const qsizetype header = kMagic.size() + 2;
  if (data.size() < header || !data.startsWith(kMagic) || data.at(kMagic.size()) != kFormat)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Keyed unarchiving failed")));
  const char kind = data.at(kMagic.size() + 1);
  QByteArray native = data.mid(header);
  if (kind == kPhotoKitKind)
    return photoKit(std::move(native));
  if (kind == kDirectStoreKind)
    return directStore(std::move(native));
  // Any kind byte other than 0 and 1, for example 2, fails with its number in the message.
  return RLFailure(
      RLError::errorWithDescription(QStringLiteral("Unexpected unarchived token kind ") + QString::number(int(kind))));
}

RLResult<std::shared_ptr<const KLPersistentChangeToken>> KLPersistentChangeToken::decode(const QByteArray &data)
{
  auto token = fromUnifiedRepresentation(data);
  if (!token)
    return RLFailure(RLErrorBuilder::buildError(
        token.error(), QStringLiteral("Error unarchiving persistent change token data ") + hexString(data)));
  return token;
}

RLResult<std::shared_ptr<const KLPersistentChangeToken>> KLPersistentChangeToken::fromColumnValue(const QVariant &value)
{
  // An empty column is a successful "no token" result, a null pointer, not a failure.
  if (value.isNull() || !value.isValid())
    return std::shared_ptr<const KLPersistentChangeToken>();
  auto token = fromUnifiedRepresentation(value.toByteArray());
  if (!token)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not decode persistent change token ") +
                                                   token.error().localizedDescription()));
  return token;
}

} // namespace velmora
