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

  const AEDesc text = AECreateDesc(typeUTF8Text, "Holiday", 7).valueOrThrow();
  const qint32 seven = 7;
  const AEDesc number = AECreateDesc(typeSInt32, &seven, 4).valueOrThrow();
  AEDesc list = AECreateList(AEListKind::List);
  AEDesc record = AECreateList(AEListKind::Record);
  const quint32 all = kAEAll;
  const AEDesc ordinal = AECreateDesc(typeAbsoluteOrdinal, &all, 4).valueOrThrow();
  const AEDesc specifier = CreateObjSpecifier(AUCode("IPal"), AENullDesc(), formAbsolutePosition, ordinal);
  const AEDesc address = AECreateDesc(typeApplicationBundleID, "com.example.app", 15).valueOrThrow();
  AEDesc event = AECreateAppleEvent(kAECoreSuite, kAEGetData, address, 1, 0);
  const bool built = AEPutDesc(list, 1, text) && AEPutDesc(list, 2, number) &&
                     AEPutParamDesc(record, AUCode("pnam"), text) &&
                     AEPutParamDesc(record, keyASUserRecordFields, list) &&
                     AEPutParamDesc(event, keyDirectObject, specifier) && AEPutParamDesc(event, keyAEData, record);

  const bool ok = built && write("text", text) && write("list", list) && write("record", record) &&
                  write("specifier", specifier) && write("event", event);
  return ok ? 0 : 1;
}
