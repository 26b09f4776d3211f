#pragma once

// The descriptor record layer: typed values, lists, keyed records and events, with the coercions, printing and the
// flattened wire form that the wrappers of this library sit on. Records are values: copying one shares its
// immutable contents, and every change detaches a private copy first.

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

using DescType = quint32;
using AEKeyword = quint32;
using AEEventClass = quint32;
using AEEventID = quint32;
using OSType = quint32;
using OSStatus = qint32;
using OSErr = qint32;
using AEReturnID = qint16;
using AESendMode = qint32;

// The 32-bit value of a four-character code, its first character most significant.
constexpr quint32 AUCode(const char (&text)[5])
{
  return (quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) | (quint32(quint8(text[2])) << 8) |
         quint32(quint8(text[3]));
}

// The event codes, keywords, type codes, send modes and statuses, under the names the platform gives them:
// AE::typeNull, AE::keyDirectObject, AE::kAEWaitReply, AE::errAETimeout.
namespace AE {

// Status codes: the codes of the OSStatus-domain errors the record layer and the delivery answer.
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus memFullErr = -108;
inline constexpr OSStatus procNotFound = -600;
inline constexpr OSStatus connectionInvalid = -609;
inline constexpr OSStatus errAECoercionFail = -1700;
inline constexpr OSStatus errAEDescNotFound = -1701;
inline constexpr OSStatus errAECorruptData = -1702;
inline constexpr OSStatus errAEWrongDataType = -1703;
inline constexpr OSStatus errAENotAEDesc = -1704;
inline constexpr OSStatus errAEBadListItem = -1705;
inline constexpr OSStatus errAETimeout = -1712;
inline constexpr OSStatus errAENoSuchObject = -1728;

// Type codes, keywords and constants.
inline constexpr DescType typeWildCard = AUCode("****");
inline constexpr DescType typeNull = AUCode("null");
inline constexpr DescType typeUTF8Text = AUCode("utf8");
inline constexpr DescType typeUnicodeText = AUCode("utxt");
inline constexpr DescType typeChar = AUCode("TEXT");
inline constexpr DescType typeSInt16 = AUCode("shor");
inline constexpr DescType typeSInt32 = AUCode("long");
inline constexpr DescType typeUInt32 = AUCode("magn");
inline constexpr DescType typeSInt64 = AUCode("comp");
inline constexpr DescType typeIEEE32BitFloatingPoint = AUCode("sing");
inline constexpr DescType typeIEEE64BitFloatingPoint = AUCode("doub");
inline constexpr DescType typeBoolean = AUCode("bool");
inline constexpr DescType typeTrue = AUCode("true");
inline constexpr DescType typeFalse = AUCode("fals");
inline constexpr DescType typeType = AUCode("type");
inline constexpr DescType typeEnumerated = AUCode("enum");
inline constexpr DescType typeLongDateTime = AUCode("ldt ");
inline constexpr DescType typeData = AUCode("tdta");
inline constexpr DescType typeAEList = AUCode("list");
inline constexpr DescType typeAERecord = AUCode("reco");
inline constexpr DescType typeObjectSpecifier = AUCode("obj ");
inline constexpr DescType typeAppleEvent = AUCode("aevt");
inline constexpr DescType typeCompDescriptor = AUCode("cmpd");
inline constexpr DescType typeLogicalDescriptor = AUCode("logi");
inline constexpr DescType typeObjectBeingExamined = AUCode("exmn");
inline constexpr DescType typeAbsoluteOrdinal = AUCode("abso");
inline constexpr DescType typeAlias = AUCode("alis");
inline constexpr DescType typeBookmarkData = AUCode("bmrk");
inline constexpr DescType typeFileURL = AUCode("furl");
inline constexpr DescType typeApplSignature = AUCode("sign");
inline constexpr DescType typeProcessSerialNumber = AUCode("psn ");
inline constexpr DescType typeApplicationBundleID = AUCode("bund");
inline constexpr DescType typeKernelProcessID = AUCode("kpid");
inline constexpr DescType typeMachPort = AUCode("port");
inline constexpr DescType typeMissingValue = AUCode("msng");
inline constexpr DescType typeUnknownCode = AUCode("????");

inline constexpr AEKeyword keyDirectObject = AUCode("----");
inline constexpr AEKeyword keyErrorNumber = AUCode("errn");
inline constexpr AEKeyword keyErrorString = AUCode("errs");
inline constexpr AEKeyword keyAEObjectClass = AUCode("kocl");
inline constexpr AEKeyword keyAERequestedType = AUCode("rtyp");
inline constexpr AEKeyword keyAEData = AUCode("data");
inline constexpr AEKeyword keyEventClassAttr = AUCode("evcl");
inline constexpr AEKeyword keyEventIDAttr = AUCode("evid");
inline constexpr AEKeyword keyReturnIDAttr = AUCode("rtid");
inline constexpr AEKeyword keyTransactionIDAttr = AUCode("tran");
inline constexpr AEKeyword keyAddressAttr = AUCode("addr");
inline constexpr AEKeyword keyReplyPortAttr = AUCode("repp");
inline constexpr AEKeyword keyAEDesiredClass = AUCode("want");
inline constexpr AEKeyword keyAEContainer = AUCode("from");
inline constexpr AEKeyword keyAEKeyForm = AUCode("form");
inline constexpr AEKeyword keyAEKeyData = AUCode("seld");
inline constexpr AEKeyword keyAECompOperator = AUCode("relo");
inline constexpr AEKeyword keyAEObject1 = AUCode("obj1");
inline constexpr AEKeyword keyAEObject2 = AUCode("obj2");
inline constexpr AEKeyword keyAELogicalOperator = AUCode("logc");
inline constexpr AEKeyword keyAELogicalTerms = AUCode("term");
inline constexpr AEKeyword keyASUserRecordFields = AUCode("usrf");

inline constexpr AEEventClass kAECoreSuite = AUCode("core");
inline constexpr AEEventClass kCoreEventClass = AUCode("aevt");
inline constexpr AEEventID kAEGetData = AUCode("getd");
inline constexpr AEEventID kAESetData = AUCode("setd");
inline constexpr AEEventID kAECountElements = AUCode("cnte");
inline constexpr AEEventID kAEAnswer = AUCode("ansr");

inline constexpr DescType formPropertyID = AUCode("prop");
inline constexpr DescType formAbsolutePosition = AUCode("indx");
inline constexpr DescType formName = AUCode("name");
inline constexpr DescType formUniqueID = AUCode("ID  ");
inline constexpr DescType formTest = AUCode("test");
inline constexpr DescType cProperty = AUCode("prop");
inline constexpr DescType kAEAll = AUCode("all ");
inline constexpr DescType kAEEquals = AUCode("=   ");
inline constexpr DescType kAEOR = AUCode("OR  ");
inline constexpr DescType pClass = AUCode("pcls");

inline constexpr AESendMode kAENoReply = 1;
inline constexpr AESendMode kAEQueueReply = 2;
inline constexpr AESendMode kAEWaitReply = 3;
inline constexpr qint32 kAEDefaultTimeout = -1;
inline constexpr qint32 kNoTimeOut = -2;
inline constexpr qint32 kAnyTransactionID = 0;

// The version of the flattened wire form (AEFlattenDesc).
inline constexpr quint16 AEFlattenVersion = 1;

} // namespace AE

struct AEDescNode;

// One descriptor record: a type code and its data. A record of type 0 without data is the empty record.
struct AEDesc
{
  DescType descriptorType = 0;
  std::shared_ptr<AEDescNode> dataHandle;
};

struct AEKeyDesc
{
  AEKeyword descKey = 0;
  AEDesc descContent;
};

// The data of a record: plain bytes, ordered items (lists), keyed items (records, object specifiers, test
// records) or keyed parameters and attributes (events).
struct AEDescNode
{
  enum Kind : quint8 { Bytes = 0, List = 1, Record = 2, Event = 3 };
  Kind kind = Bytes;
  QByteArray bytes;
  QList<AEDesc> listItems;
  QList<AEKeyDesc> items;
  QList<AEKeyDesc> attributes;
};

// Basic records. Failures are errors of the OSStatus domain with the record layer's status as the code.
// A compound type (list, record, specifier, event) is made from its flattened items, as AEGetDescData hands them out.
RLResult<AEDesc> AECreateDesc(DescType type, const void *bytes, qsizetype size);
void AEDisposeDesc(AEDesc &desc);
// Contents are shared until either side changes.
AEDesc AEDuplicateDesc(const AEDesc &desc);
RLResult<AEDesc> AECoerceDesc(const AEDesc &desc, DescType toType);
qsizetype AEGetDescDataSize(const AEDesc &desc);
// The data bytes; lists, records and events answer the flattened form of their items.
QByteArray AEGetDescData(const AEDesc &desc);
AEDesc AENullDesc();

// Lists and records (every record-like type: records, object specifiers, test records).
enum class AEListKind { List, Record };
AEDesc AECreateList(AEListKind kind);
RLResult<qint64> AECountItems(const AEDesc &list);
// One-based index. The item's keyword is 0 for list items.
RLResult<AEKeyDesc> AEGetNthDesc(const AEDesc &list, qint64 index, DescType desiredType);
// Puts at a one-based index: replaces the item there, or appends at count + 1.
RLResult<> AEPutDesc(AEDesc &list, qint64 index, const AEDesc &item);
RLResult<> AEDeleteItem(AEDesc &list, qint64 index);
RLResult<> AEPutParamDesc(AEDesc &record, AEKeyword key, const AEDesc &item);
RLResult<AEDesc> AEGetParamDesc(const AEDesc &record, AEKeyword key, DescType desiredType);
RLResult<> AEDeleteParam(AEDesc &record, AEKeyword key);

// Events.
AEDesc AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEDesc &target, AEReturnID returnID,
                          qint32 transactionID);
RLResult<> AEPutAttributeDesc(AEDesc &event, AEKeyword key, const AEDesc &item);
RLResult<> AEPutAttributePtr(AEDesc &event, AEKeyword key, DescType type, const void *bytes, qsizetype size);
RLResult<AEDesc> AEGetAttributeDesc(const AEDesc &event, AEKeyword key, DescType desiredType);

// Object specifiers and test records.
AEDesc CreateObjSpecifier(DescType desiredClass, const AEDesc &container, DescType keyForm, const AEDesc &keyData);
AEDesc CreateCompDescriptor(DescType comparisonOperator, const AEDesc &operand1, const AEDesc &operand2);
AEDesc CreateLogicalDescriptor(const AEDesc &terms, DescType logicalOperator);

// A readable one-line form of the record.
QString AEPrintDesc(const AEDesc &desc);

// Flattened wire form: "VAED", version, then the record. Every read is bounds-checked; malformed input is refused
// with errAECorruptData.
QByteArray AEFlattenDesc(const AEDesc &desc);
RLResult<AEDesc> AEUnflattenDesc(const QByteArray &data);

} // namespace velmora
