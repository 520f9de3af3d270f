// The property-code numbers are an interface: providers and pool keys store them.
#include "provider/CRProps.h"

#include <gtest/gtest.h>

#include <set>

namespace varnoth {
namespace {

// One row of the table: the constant as the compiler sees it beside the number it must have. Name
// is only streamed into failure messages, so a mismatch reports which constant moved.
struct Code {
  const char* Name;
  Integer Constant;
  Integer Expected;
};

// The table holds 74 positive codes between 1 and 92 and the seven negative pool codes -1 to -7. A
// new row changes the count the second test expects, so the expected size or the gap list below
// must change with it.
const Code kCodes[] = {
    {"prUsername", prUsername, 1},
    {"prPassword", prPassword, 2},
    {"prServer", prServer, 3},
    {"prConnectionTimeout", prConnectionTimeout, 4},
    {"prAutoCommit", prAutoCommit, 5},
    {"prSQL", prSQL, 6},
    {"prScanParams", prScanParams, 7},
    {"prSQLType", prSQLType, 8},
    {"prRowsProcessed", prRowsProcessed, 9},
    {"prUniDirectional", prUniDirectional, 10},
    {"prFetchRows", prFetchRows, 11},
    {"prFetchAll", prFetchAll, 12},
    {"prLongStrings", prLongStrings, 14},
    {"prFlatBuffers", prFlatBuffers, 15},
    {"prConvertEOL", prConvertEOL, 16},
    {"prIndexFieldNames", prIndexFieldNames, 17},
    {"prCompressBlobMode", prCompressBlobMode, 18},
    {"prDisconnectedMode", prDisconnectedMode, 19},
    {"prDisableParamScan", prDisableParamScan, 20},
    {"prQuoteNames", prQuoteNames, 21},
    {"prIsolationLevel", prIsolationLevel, 22},
    {"prTransactionReadOnly", prTransactionReadOnly, 23},
    {"prDatabase", prDatabase, 24},
    {"prPort", prPort, 25},
    {"prMaxStringSize", prMaxStringSize, 26},
    {"prEnableBCD", prEnableBCD, 27},
    {"prEnableFmtBCD", prEnableFmtBCD, 28},
    {"prCanReadParams", prCanReadParams, 29},
    {"prReadOnly", prReadOnly, 30},
    {"prIsStoredProc", prIsStoredProc, 31},
    {"prIsSelectParams", prIsSelectParams, 32},
    {"prLockFetchAll", prLockFetchAll, 33},
    {"prDefaultSortType", prDefaultSortType, 34},
    {"prLastInsertId", prLastInsertId, 35},
    {"prFieldsAsString", prFieldsAsString, 36},
    {"prExtendedFieldsInfo", prExtendedFieldsInfo, 37},
    {"prDefaultValues", prDefaultValues, 38},
    {"prFieldsOrigin", prFieldsOrigin, 39},
    {"prUseDescribeParams", prUseDescribeParams, 40},
    {"prRoAfterUpdate", prRoAfterUpdate, 41},
    {"prEncryptedFields", prEncryptedFields, 42},
    {"prUseHttp", prUseHttp, 50},
    {"prHttpUrl", prHttpUrl, 51},
    {"prHttpUsername", prHttpUsername, 52},
    {"prHttpPassword", prHttpPassword, 53},
    {"prProxyHostname", prProxyHostname, 54},
    {"prProxyPort", prProxyPort, 55},
    {"prProxyUsername", prProxyUsername, 56},
    {"prProxyPassword", prProxyPassword, 57},
    {"prUseSSL", prUseSSL, 60},
    {"prSSLCA", prSSLCA, 61},
    {"prSSLCert", prSSLCert, 62},
    {"prSSLKey", prSSLKey, 63},
    {"prSSLCipher", prSSLCipher, 64},
    {"prUseSSH", prUseSSH, 70},
    {"prSSHHostname", prSSHHostname, 71},
    {"prSSHPort", prSSHPort, 72},
    {"prSSHUsername", prSSHUsername, 73},
    {"prSSHPassword", prSSHPassword, 74},
    {"prSSHClientKey", prSSHClientKey, 75},
    {"prSSHServerKey", prSSHServerKey, 76},
    {"prIPVersion", prIPVersion, 80},
    {"prFullRefresh", prFullRefresh, 81},
    {"prSetFieldsReadOnly", prSetFieldsReadOnly, 82},
    {"prKeyFields", prKeyFields, 83},
    {"prUpdatingTable", prUpdatingTable, 84},
    {"prKeySequence", prKeySequence, 85},
    {"prPrefetchedFields", prPrefetchedFields, 86},
    {"prLiveBlockOnSmartFetch", prLiveBlockOnSmartFetch, 87},
    {"prParamsProcessed", prParamsProcessed, 88},
    {"prCommandTimeout", prCommandTimeout, 89},
    {"prUseUnicode", prUseUnicode, 90},
    {"prInsertAllSetFields", prInsertAllSetFields, 91},
    {"prNonBlocking", prNonBlocking, 92},
    {"cpLoginPrompt", cpLoginPrompt, -1},
    {"cpPooling", cpPooling, -2},
    {"cpConnectionLifetime", cpConnectionLifetime, -3},
    {"cpMaxPoolSize", cpMaxPoolSize, -4},
    {"cpMinPoolSize", cpMinPoolSize, -5},
    {"cpValidateConnection", cpValidateConnection, -6},
    {"cpPersistSecurityInfo", cpPersistSecurityInfo, -7},
};

// Compares each constant with its fixed number. Providers and pool keys store these numbers, so
// renumbering a constant breaks stored values even when everything still compiles.
TEST(CRProps, EveryCodeHasItsNumber) {
  for (const Code& c : kCodes) EXPECT_EQ(c.Constant, c.Expected) << c.Name;
}

TEST(CRProps, UnusedNumbersStayFreeAndCodesAreDistinct) {
  std::set<Integer> used;
  // std::set::insert returns false in .second for a number already present, so two constants
  // sharing a number fail here under the name of the later row.
  for (const Code& c : kCodes) EXPECT_TRUE(used.insert(c.Constant).second) << c.Name;
  // These are the 18 numbers inside 1..92 that no row takes: 13, 43 to 49, 58 and 59, 65 to 69,
  // and 77 to 79. Each constant is already pinned to its number, so this check catches a row whose
  // expected number was put into a gap. It also makes the size check below come out at 92 - 18 + 7
  // = 81.
  for (Integer gap : {13, 43, 44, 45, 46, 47, 48, 49, 58, 59, 65, 66, 67, 68, 69, 77, 78, 79})
    EXPECT_EQ(used.count(gap), 0u) << gap;
  // 1..92 without the gaps, and -1..-7.
  EXPECT_EQ(used.size(), size_t(92 - 18 + 7));
}

}  // namespace
}  // namespace varnoth
