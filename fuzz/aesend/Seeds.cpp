// Writes the starting corpora into the folder given as the only argument: well-formed flattened records for the
// decoder (decoder/), and streams of frames carrying them for the frame reader (frames/) and the receiving side
// (server/), each led by the byte that chooses the piece size.

#include "appleevents/records/AEDataModel.h"
#include "platform/aesend/AESendFrames.h"

#include <QDir>
#include <QFile>

using namespace velmora;

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const char *target : {"decoder", "frames", "server"})
    if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(target)))
      return 1;
  auto writeFile = [&](const QString &path, const QByteArray &bytes) {
    QFile file(folder + QLatin1Char('/') + path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  qint32 returnID = 0;
  auto write = [&](const char *name, const AEDesc &desc) {
    const QByteArray flat = AEFlattenDesc(desc);
    ++returnID;
    // A stream of an event wanting a reply, one without and a second wanting one, in pieces of one byte and larger.
    const QByteArray frames = AESend::frameBytes(AESend::FrameKind::EventWantsReply, returnID, flat) +
                              AESend::frameBytes(AESend::FrameKind::EventNoReply, -returnID, flat) +
                              AESend::frameBytes(AESend::FrameKind::EventWantsReply, returnID + 1000, flat);
    const QString frameName = QLatin1String(name);
    return writeFile(QStringLiteral("decoder/") + frameName, flat) &&
           writeFile(QStringLiteral("frames/") + frameName, QByteArray(1, '\x00') + frames) &&
           writeFile(QStringLiteral("frames/") + frameName + QStringLiteral("-pieces"),
                     QByteArray(1, '\x05') + frames) &&
           writeFile(QStringLiteral("server/") + frameName, QByteArray(1, '\x00') + frames) &&
           writeFile(QStringLiteral("server/") + frameName + QStringLiteral("-pieces"), QByteArray(1, '\x01') + frames);
  };

  const AEDesc text = AECreateDesc(AE::typeUTF8Text, "Holiday", 7).valueOrThrow();
  const qint32 seven = 7;
  const AEDesc number = AECreateDesc(AE::typeSInt32, &seven, 4).valueOrThrow();
  AEDesc list = AECreateList(AEListKind::List);
  AEDesc record = AECreateList(AEListKind::Record);
  const quint32 all = AE::kAEAll;
  const AEDesc ordinal = AECreateDesc(AE::typeAbsoluteOrdinal, &all, 4).valueOrThrow();
  const AEDesc specifier = CreateObjSpecifier(AUCode("IPal"), AENullDesc(), AE::formAbsolutePosition, ordinal);
  const AEDesc address = AECreateDesc(AE::typeApplicationBundleID, "com.example.app", 15).valueOrThrow();
  AEDesc event = AECreateAppleEvent(AE::kAECoreSuite, AE::kAEGetData, address, 1, 0);
  const bool built =
      AEPutDesc(list, 1, text) && AEPutDesc(list, 2, number) && AEPutParamDesc(record, AUCode("pnam"), text) &&
      AEPutParamDesc(record, AE::keyASUserRecordFields, list) &&
      AEPutParamDesc(event, AE::keyDirectObject, specifier) && AEPutParamDesc(event, AE::keyAEData, record);

  const bool ok = built && write("text", text) && write("list", list) && write("record", record) &&
                  write("specifier", specifier) && write("event", event);
  return ok ? 0 : 1;
}
