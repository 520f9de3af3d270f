// Shared vocabulary of the MySQL client/server protocol: command codes,
// capability, column and status flags, field types, the column description
// record, option codes and a few helpers. Numbering follows the published protocol.
#pragma once

#include <vector>

#include "platform/Types.h"

namespace varnoth {

enum TServerCommand : Byte {
  scSleep = 0, scQuit = 1, scInitDb = 2, scQuery = 3, scFieldList = 4, scCreateDb = 5, scDropDb = 6,
  scRefresh = 7, scShutdown = 8, scStatistics = 9, scProcessInfo = 10, scConnect = 11, scProcessKill = 12,
  scDebug = 13, scPing = 14, scTime = 15, scDelayedInsert = 16, scChangeUser = 17, scBunLogDump = 18,
  scTableDump = 19, scConnectOut = 20, scRegisterSlave = 21, scPrepare = 22, scExecute = 23,
  scLongData = 24, scCloseStmt = 25,
};

constexpr Cardinal CLIENT_LONG_PASSWORD = 1;
constexpr Cardinal CLIENT_FOUND_ROWS = 2;
constexpr Cardinal CLIENT_LONG_FLAG = 4;
constexpr Cardinal CLIENT_CONNECT_WITH_DB = 8;
constexpr Cardinal CLIENT_NO_SCHEMA = 16;
constexpr Cardinal CLIENT_COMPRESS = 32;
constexpr Cardinal CLIENT_ODBC = 64;
constexpr Cardinal CLIENT_LOCAL_FILES = 128;
constexpr Cardinal CLIENT_IGNORE_SPACE = 256;
constexpr Cardinal CLIENT_PROTOCOL_41 = 512;
constexpr Cardinal CLIENT_INTERACTIVE = 1024;
constexpr Cardinal CLIENT_SSL = 2048;
constexpr Cardinal CLIENT_IGNORE_SIGPIPE = 4096;
constexpr Cardinal CLIENT_TRANSACTIONS = 8192;
constexpr Cardinal CLIENT_RESERVED = 16384;
constexpr Cardinal CLIENT_SECURE_CONNECTION = 32768;
constexpr Cardinal CLIENT_MULTI_STATEMENTS = 65536;
constexpr Cardinal CLIENT_MULTI_RESULTS = 131072;
// Always requested: long password and flag, local files, 4.1 protocol,
// transactions, secure connection, multi statements and results.
constexpr Cardinal CLIENT_CAPABILITIES = 0x3A285;

constexpr Integer NOT_NULL_FLAG = 1;
constexpr Integer PRI_KEY_FLAG = 2;
constexpr Integer UNIQUE_KEY_FLAG = 4;
constexpr Integer MULTIPLE_KEY_FLAG = 8;
constexpr Integer BLOB_FLAG = 16;
constexpr Integer UNSIGNED_FLAG = 32;
constexpr Integer ZEROFILL_FLAG = 64;
constexpr Integer BINARY_FLAG = 128;
constexpr Integer ENUM_FLAG = 256;
constexpr Integer AUTO_INCREMENT_FLAG = 512;
constexpr Integer TIMESTAMP_FLAG = 1024;
constexpr Integer SET_FLAG = 2048;
constexpr Integer PART_KEY_FLAG = 16384;
constexpr Integer NUM_FLAG = 32768;
constexpr Integer GROUP_FLAG = 32768;
constexpr Integer UNIQUE_FLAG = 65536;

constexpr Integer SERVER_STATUS_IN_TRANS = 1;
constexpr Integer SERVER_STATUS_AUTOCOMMIT = 2;
constexpr Integer SERVER_STATUS_MORE_RESULTS = 4;
constexpr Integer SERVER_MORE_RESULTS_EXISTS = 8;
constexpr Integer SERVER_QUERY_NO_GOOD_INDEX_USED = 16;
constexpr Integer SERVER_QUERY_NO_INDEX_USED = 32;

#define VARNOTH_MYSQL_TYPE(name, value) \
  constexpr Byte MYSQL_TYPE_##name = value; \
  constexpr Byte FIELD_TYPE_##name = value;
VARNOTH_MYSQL_TYPE(DECIMAL, 0)
VARNOTH_MYSQL_TYPE(TINY, 1)
VARNOTH_MYSQL_TYPE(SHORT, 2)
VARNOTH_MYSQL_TYPE(LONG, 3)
VARNOTH_MYSQL_TYPE(FLOAT, 4)
VARNOTH_MYSQL_TYPE(DOUBLE, 5)
VARNOTH_MYSQL_TYPE(NULL, 6)
VARNOTH_MYSQL_TYPE(TIMESTAMP, 7)
VARNOTH_MYSQL_TYPE(LONGLONG, 8)
VARNOTH_MYSQL_TYPE(INT24, 9)
VARNOTH_MYSQL_TYPE(DATE, 10)
VARNOTH_MYSQL_TYPE(TIME, 11)
VARNOTH_MYSQL_TYPE(DATETIME, 12)
VARNOTH_MYSQL_TYPE(YEAR, 13)
VARNOTH_MYSQL_TYPE(NEWDATE, 14)
VARNOTH_MYSQL_TYPE(VARCHAR, 15)
VARNOTH_MYSQL_TYPE(BIT, 16)
VARNOTH_MYSQL_TYPE(NEWDECIMAL, 246)
VARNOTH_MYSQL_TYPE(ENUM, 247)
VARNOTH_MYSQL_TYPE(SET, 248)
VARNOTH_MYSQL_TYPE(TINY_BLOB, 249)
VARNOTH_MYSQL_TYPE(MEDIUM_BLOB, 250)
VARNOTH_MYSQL_TYPE(LONG_BLOB, 251)
VARNOTH_MYSQL_TYPE(BLOB, 252)
VARNOTH_MYSQL_TYPE(VAR_STRING, 253)
VARNOTH_MYSQL_TYPE(STRING, 254)
VARNOTH_MYSQL_TYPE(GEOMETRY, 255)
#undef VARNOTH_MYSQL_TYPE
constexpr Byte FIELD_TYPE_CHAR = 1;
constexpr Byte FIELD_TYPE_INTERVAL = 247;

// Field types {0..5, 7..14, 246}.
constexpr bool IsNumberType(Byte t) { return (t <= 5) || (t >= 7 && t <= 14) || t == 246; }

// One result column as the server described it; strings are the server's bytes.
struct TMySqlFieldInfo {
  AnsiString Name, OrgName, Table, OrgTable, Database, DefaultValue;
  Integer Length = 0;
  Integer Scale = 0;
  Integer MaxLength = 0;
  Integer Flags = 0;
  Integer CharsetNr = 0;
  Byte MyType = 0;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;

constexpr Integer MYSQL_TIMESTAMP_NONE = -2;
constexpr Integer MYSQL_TIMESTAMP_ERROR = -1;
constexpr Integer MYSQL_TIMESTAMP_DATE = 0;
constexpr Integer MYSQL_TIMESTAMP_DATETIME = 1;
constexpr Integer MYSQL_TIMESTAMP_TIME = 2;

struct MYSQL_TIME {
  Cardinal year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, second_part = 0;
  Byte neg = 0;
  Integer time_type = MYSQL_TIMESTAMP_NONE;
};

enum TMySqlOption : Integer {
  MYSQL_OPT_CONNECT_TIMEOUT = 0, MYSQL_OPT_COMPRESS = 1, MYSQL_OPT_NAMED_PIPE = 2, MYSQL_INIT_COMMAND = 3,
  MYSQL_READ_DEFAULT_FILE = 4, MYSQL_READ_DEFAULT_GROUP = 5, MYSQL_SET_CHARSET_DIR = 6,
  MYSQL_SET_CHARSET_NAME = 7, MYSQL_OPT_LOCAL_INFILE = 8, MYSQL_OPT_PROTOCOL = 9,
  MYSQL_SHARED_MEMORY_BASE_NAME = 10, MYSQL_OPT_READ_TIMEOUT = 11, MYSQL_OPT_WRITE_TIMEOUT = 12,
  MYSQL_OPT_USE_RESULT = 13, MYSQL_OPT_USE_REMOTE_CONNECTION = 14, MYSQL_OPT_USE_EMBEDDED_CONNECTION = 15,
  MYSQL_OPT_GUESS_CONNECTION = 16, MYSQL_SET_CLIENT_IP = 17, MYSQL_SECURE_AUTH = 18,
};

enum MYSQL_PROTOCOL_TYPE : Byte {
  MYSQL_PROTOCOL_DEFAULT = 0, MYSQL_PROTOCOL_TCP = 1, MYSQL_PROTOCOL_SOCKET = 2, MYSQL_PROTOCOL_PIPE = 3,
  MYSQL_PROTOCOL_MEMORY = 4, MYSQL_PROTOCOL_SSL = 5,
};

enum TMySqlStatus : Byte { msReady = 0, msGetResult = 1, msUseResult = 2 };
enum TPrepStmtState : Byte { psUnknown = 0, psPrepare = 1, psExecute = 2 };
enum TClientStructVer : Byte { cvDirect = 0, cv3 = 1, cv4 = 2, cv410 = 3, cv411 = 4 };

constexpr Integer PROTOCOL_VERSION = 10;
constexpr Integer MYSQL_PORT = 3306;
constexpr char LOCAL_HOST_NAMEDPIPE = '.';
constexpr Integer NULL_LENGTH = -1;
constexpr Integer MYSQL_NO_DATA = 100;
constexpr Integer MYSQL_DATA_TRUNCATED = 101;
constexpr Integer MYSQL_ERRMSG_SIZE = 200;
constexpr Integer NET_READ_TIMEOUT = 30;
constexpr Integer NET_WRITE_TIMEOUT = 60;
constexpr Integer NET_WAIT_TIMEOUT = 28800;
constexpr Integer CLIENT_NET_READ_TIMEOUT = 31536000;
constexpr Integer CLIENT_ERRMAP = 2;
constexpr Integer MYSQL_VERSION_ID = 32351;
constexpr Integer FRM_VER = 6;

// Server error codes that the client itself raises or that callers test.
constexpr Integer ER_ACCESS_DENIED_ERROR = 1045;
constexpr Integer ER_BAD_DB_ERROR = 1049;
constexpr Integer ER_NO_SUCH_TABLE = 1146;
constexpr Integer ER_NET_PACKETS_OUT_OF_ORDER = 1156;
constexpr Integer ER_NET_UNCOMPRESS_ERROR = 1157;

// "5.7.30-log" -> 5, 7, 30. A missing or non-numeric part raises EConvertError.
void DecodeVersion(const String& text, Integer& major, Integer& minor, Integer& release);
MYSQL_TIME DateTimeToMYSQL_TIME(TDateTime value);
TMySqlFieldInfo MySqlFieldInfo(AnsiString name, AnsiString orgName, AnsiString table, AnsiString orgTable,
                               AnsiString database, AnsiString defaultValue, Integer length, Integer scale,
                               Integer maxLength, Integer flags, Integer charsetNr, Byte myType);
bool IsNumField(const TMySqlFieldInfo& info);

}  // namespace varnoth
