// Property codes of the MySQL provider objects: 101 to 114 for the dataset
// service and the dump processor, from prMySQLBase (1000) for the
// connection, record set and loader.
#pragma once

#include "platform/TypeInfo.h"
#include "provider/CRProps.h"

namespace varnoth {

constexpr Integer prCheckRowVersion = 101;
constexpr Integer prLockRecordType = 102;
constexpr Integer prAutoIncrementReadOnly = 103;
constexpr Integer prBackupTables = 104;
constexpr Integer prBackupViews = 105;
constexpr Integer prBackupData = 106;
constexpr Integer prAddLock = 107;
constexpr Integer prDisableKeys = 108;
constexpr Integer prHexBlob = 109;
constexpr Integer prUseExtSyntax = 110;
constexpr Integer prUseDelayedIns = 111;
constexpr Integer prCommitBatchSize = 112;
constexpr Integer prInsertType = 113;
constexpr Integer prSaveBlobsAsHex = 114;

constexpr Integer prNullForZeroDate = prMySQLBase + 1;
constexpr Integer prCompress = prMySQLBase + 2;
constexpr Integer prCharset = prMySQLBase + 3;
constexpr Integer prProtocol = prMySQLBase + 5;
constexpr Integer prNumberFieldsAsString = prMySQLBase + 6;
constexpr Integer prEnableBoolean = prMySQLBase + 7;
constexpr Integer prCreateConnection = prMySQLBase + 8;
constexpr Integer prOpenNext = prMySQLBase + 11;
constexpr Integer prEmbParams = prMySQLBase + 13;
constexpr Integer prIsCanOpenNext = prMySQLBase + 15;
constexpr Integer prUseHandler = prMySQLBase + 16;
constexpr Integer prEmbedded = prMySQLBase + 17;
constexpr Integer prDirect = prMySQLBase + 18;
constexpr Integer prCheckPrecision = prMySQLBase + 19;
constexpr Integer prOptimizedBigInt = prMySQLBase + 20;
constexpr Integer prBinaryAsString = prMySQLBase + 21;
constexpr Integer prCheckBackslashes = prMySQLBase + 22;
constexpr Integer prNeedBackslashes = prMySQLBase + 23;
constexpr Integer prLock = prMySQLBase + 24;
constexpr Integer prDelayed = prMySQLBase + 25;
constexpr Integer prRowsPerQuery = prMySQLBase + 26;
constexpr Integer prDuplicateKeys = prMySQLBase + 27;
constexpr Integer prNullForZeroVantorDate = prMySQLBase + 28;
constexpr Integer prInteractive = prMySQLBase + 29;

// Value names, by ordinal, of the enumerations that the connection's options
// and connection strings carry.
inline constexpr const char* kMyProtocolNames[] = {"mpDefault", "mpTCP",  "mpPipe",   "mpMemory",
                                                   "mpSSL",     "mpHttp", "mpSSLHttp"};
inline constexpr TEnumTypeInfo kMyProtocolType{"TMyProtocol", kMyProtocolNames};
inline constexpr const char* kIPVersionNames[] = {"ivIPv4", "ivIPv6", "ivIPBoth"};
inline constexpr TEnumTypeInfo kIPVersionType{"TIPVersion", kIPVersionNames};

}  // namespace varnoth
