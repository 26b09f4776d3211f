// Writes well-formed flattened records into the folder given as the only argument.

#include "appleevents/AEDataModel.h"

#include <QFile>

using namespace velmora;

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  auto write = [&](const char *name, const AEDesc &desc) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::WriteOnly) && file.write(AEFlattenDesc(desc)) >= 0;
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
