#pragma once

// An independent check of a signed storage request as the server received it, written from the published
// algorithm on Qt's own digests (not the signer under test).

#include "FakeHttpServer.h"

#include <QString>

namespace velmora::test {

// Empty when the request's Authorization header is a valid signature over what arrived, else what is wrong.
QString sigV4Problem(const FakeHttpRequest &request, const QByteArray &secretKey, const QByteArray &region,
                     const QByteArray &service);

} // namespace velmora::test
