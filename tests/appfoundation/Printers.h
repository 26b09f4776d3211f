#pragma once

#include "foundation/core/RLError.h"

#include <QString>

#include <ostream>

// Readable failure messages for texts and errors.
inline void PrintTo(const QString &text, std::ostream *out)
{
  *out << '"' << text.toStdString() << '"';
}

namespace velmora {
inline void PrintTo(const RLError &error, std::ostream *out)
{
  *out << error.longDescription().toStdString();
}
} // namespace velmora
