// Property codes by which options travel between the component layer and the
// provider objects (SetProp / GetProp). Numbers are fixed: providers and the
// connection-pool key store them, so gaps stay gaps.
#pragma once

#include "platform/Types.h"

namespace varnoth {

// Codes are compared as plain Integers, so each number below names one option only; no number is
// used twice in this list.
constexpr Integer prUsername = 1;
constexpr Integer prPassword = 2;
constexpr Integer prServer = 3;
constexpr Integer prConnectionTimeout = 4;
constexpr Integer prAutoCommit = 5;
constexpr Integer prSQL = 6;
constexpr Integer prScanParams = 7;
constexpr Integer prSQLType = 8;
constexpr Integer prRowsProcessed = 9;
constexpr Integer prUniDirectional = 10;
constexpr Integer prFetchRows = 11;
constexpr Integer prFetchAll = 12;
// No code 13 exists between prFetchAll and prLongStrings.
constexpr Integer prLongStrings = 14;
constexpr Integer prFlatBuffers = 15;
constexpr Integer prConvertEOL = 16;
constexpr Integer prIndexFieldNames = 17;
constexpr Integer prCompressBlobMode = 18;
constexpr Integer prDisconnectedMode = 19;
constexpr Integer prDisableParamScan = 20;
constexpr Integer prQuoteNames = 21;
constexpr Integer prIsolationLevel = 22;
constexpr Integer prTransactionReadOnly = 23;
constexpr Integer prDatabase = 24;
constexpr Integer prPort = 25;
constexpr Integer prMaxStringSize = 26;
constexpr Integer prEnableBCD = 27;
constexpr Integer prEnableFmtBCD = 28;
constexpr Integer prCanReadParams = 29;
constexpr Integer prReadOnly = 30;
constexpr Integer prIsStoredProc = 31;
constexpr Integer prIsSelectParams = 32;
constexpr Integer prLockFetchAll = 33;
constexpr Integer prDefaultSortType = 34;
constexpr Integer prLastInsertId = 35;
constexpr Integer prFieldsAsString = 36;
constexpr Integer prExtendedFieldsInfo = 37;
constexpr Integer prDefaultValues = 38;
constexpr Integer prFieldsOrigin = 39;
constexpr Integer prUseDescribeParams = 40;
constexpr Integer prRoAfterUpdate = 41;
constexpr Integer prEncryptedFields = 42;
// Codes 43 to 49 are not assigned; the HTTP and proxy block starts at 50.
constexpr Integer prUseHttp = 50;
constexpr Integer prHttpUrl = 51;
constexpr Integer prHttpUsername = 52;
constexpr Integer prHttpPassword = 53;
constexpr Integer prProxyHostname = 54;
constexpr Integer prProxyPort = 55;
constexpr Integer prProxyUsername = 56;
constexpr Integer prProxyPassword = 57;
// Codes 58 and 59 are not assigned; the SSL block starts at 60.
constexpr Integer prUseSSL = 60;
constexpr Integer prSSLCA = 61;
constexpr Integer prSSLCert = 62;
constexpr Integer prSSLKey = 63;
constexpr Integer prSSLCipher = 64;
// Codes 65 to 69 are not assigned; the SSH block starts at 70.
constexpr Integer prUseSSH = 70;
constexpr Integer prSSHHostname = 71;
constexpr Integer prSSHPort = 72;
constexpr Integer prSSHUsername = 73;
constexpr Integer prSSHPassword = 74;
constexpr Integer prSSHClientKey = 75;
constexpr Integer prSSHServerKey = 76;
// Codes 77 to 79 are not assigned; the block from 80 holds options that fit no group above.
constexpr Integer prIPVersion = 80;
constexpr Integer prFullRefresh = 81;
constexpr Integer prSetFieldsReadOnly = 82;
constexpr Integer prKeyFields = 83;
constexpr Integer prUpdatingTable = 84;
constexpr Integer prKeySequence = 85;
constexpr Integer prPrefetchedFields = 86;
constexpr Integer prLiveBlockOnSmartFetch = 87;
constexpr Integer prParamsProcessed = 88;
constexpr Integer prCommandTimeout = 89;
constexpr Integer prUseUnicode = 90;
constexpr Integer prInsertAllSetFields = 91;
// The highest common code is 92, far below prMySQLBase, so common and provider codes cannot
// collide.
constexpr Integer prNonBlocking = 92;

// Codes of the provider's own options start here.
constexpr Integer prMySQLBase = 1000;

// Negative codes name connection-string keys, not properties.
constexpr Integer cpLoginPrompt = -1;
// The connection-string keys run without gaps from -1 down to -7. Being negative, they can never
// equal a property code, neither a common one nor a provider one from 1000 up.
constexpr Integer cpPooling = -2;
constexpr Integer cpConnectionLifetime = -3;
constexpr Integer cpMaxPoolSize = -4;
constexpr Integer cpMinPoolSize = -5;
constexpr Integer cpValidateConnection = -6;
constexpr Integer cpPersistSecurityInfo = -7;

}  // namespace varnoth
