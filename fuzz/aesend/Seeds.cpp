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

  AEDesc text, number, list, record, specifier, event;
  AECreateDesc(typeUTF8Text, "Holiday", 7, &text);
  const qint32 seven = 7;
  AECreateDesc(typeSInt32, &seven, 4, &number);
  AECreateList(false, &list);
  AEPutDesc(&list, 1, text);
  AEPutDesc(&list, 2, number);
  AECreateList(true, &record);
  AEPutParamDesc(&record, AUCode("pnam"), text);
  AEPutParamDesc(&record, keyASUserRecordFields, list);
  const quint32 all = kAEAll;
  AEDesc ordinal;
  AECreateDesc(typeAbsoluteOrdinal, &all, 4, &ordinal);
  CreateObjSpecifier(AUCode("IPal"), AENullDesc(), formAbsolutePosition, ordinal, &specifier);
  AEDesc address;
  AECreateDesc(typeApplicationBundleID, "com.example.app", 15, &address);
  AECreateAppleEvent(kAECoreSuite, kAEGetData, address, 1, 0, &event);
  AEPutParamDesc(&event, keyDirectObject, specifier);
  AEPutParamDesc(&event, keyAEData, record);

  const bool ok = write("text", text) && write("list", list) && write("record", record) &&
                  write("specifier", specifier) && write("event", event);
  return ok ? 0 : 1;
}
