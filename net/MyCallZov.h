// Shared vocabulary of the MySQL client/server protocol: command codes,
// capability, column and status flags, field types, the column description
// record, option codes and a few helpers. Numbering follows the published protocol.
#pragma once

#include <vector>

#include "platform/Types.h"

namespace varnoth {

// Command codes run 0..25 without gaps, in a Byte, the width of the command code at the start of a
// command packet.
enum TServerCommand : Byte {
  scSleep = 0, scQuit = 1, scInitDb = 2, scQuery = 3, scFieldList = 4, scCreateDb = 5, scDropDb = 6,
  scRefresh = 7, scShutdown = 8, scStatistics = 9, scProcessInfo = 10, scConnect = 11, scProcessKill = 12,
  scDebug = 13, scPing = 14, scTime = 15, scDelayedInsert = 16, scChangeUser = 17, scBunLogDump = 18,
  scTableDump = 19, scConnectOut = 20, scRegisterSlave = 21, scPrepare = 22, scExecute = 23,
  scLongData = 24, scCloseStmt = 25,
};

// Each capability is one bit, so they combine with |. CLIENT_CAPABILITIES below is a literal,
// 1+4+128+512+8192+32768+65536+131072 = 0x3A285, not built from these names, so changing a bit
// here leaves it as it is.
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
// 0x3A285 & 0x800 is 0, so CLIENT_SSL is not among the always-requested bits.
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

// Bits of TMySqlFieldInfo::Flags. 4096 and 8192 are not used; 32768 appears twice.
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
// MySqlFieldInfo sets this bit on every column IsNumField accepts.
constexpr Integer NUM_FLAG = 32768;
// The same bit as NUM_FLAG: a test for either one also matches the other.
constexpr Integer GROUP_FLAG = 32768;
constexpr Integer UNIQUE_FLAG = 65536;

// Bits of the server's status word, as mysql_server_status in the client facade returns it.
constexpr Integer SERVER_STATUS_IN_TRANS = 1;
constexpr Integer SERVER_STATUS_AUTOCOMMIT = 2;
// A separate bit from SERVER_MORE_RESULTS_EXISTS (8), despite the similar name; a test of one does
// not see the other.
constexpr Integer SERVER_STATUS_MORE_RESULTS = 4;
constexpr Integer SERVER_MORE_RESULTS_EXISTS = 8;
constexpr Integer SERVER_QUERY_NO_GOOD_INDEX_USED = 16;
constexpr Integer SERVER_QUERY_NO_INDEX_USED = 32;
// The session's SQL mode holds NO_BACKSLASH_ESCAPES: a backslash in a quoted
// literal is an ordinary character.
constexpr Integer SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x200;

// Each use defines two equal constants, MYSQL_TYPE_x and FIELD_TYPE_x, so both spellings stay in
// step. The #undef after the list keeps the macro out of every file that includes this header.
#define VARNOTH_MYSQL_TYPE(name, value) \
  constexpr Byte MYSQL_TYPE_##name = value; \
  constexpr Byte FIELD_TYPE_##name = value;
// Values 0..16, then 246..255. The range tests in IsNumField (<= INT24) and IsNumberType depend on
// this order and on the gap.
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
// Aliases of existing codes: INTERVAL is ENUM's 247 and CHAR is TINY's 1, so a switch on type
// codes can't list both names as cases.
constexpr Byte FIELD_TYPE_INTERVAL = 247;

// Field types {0..5, 7..14, 246}.
constexpr bool IsNumberType(Byte t) { return (t <= 5) || (t >= 7 && t <= 14) || t == 246; }

// One result column as the server described it; strings are the server's bytes.
struct TMySqlFieldInfo {
  // The server's bytes, kept as AnsiString without conversion to String.
  AnsiString Name, OrgName, Table, OrgTable, Database, DefaultValue;
  // Display length. For a TIMESTAMP it decides in IsNumField whether the column counts as numeric
  // (14 or 8).
  Integer Length = 0;
  Integer Scale = 0;
  Integer MaxLength = 0;
  // Server column flags, plus NUM_FLAG when MySqlFieldInfo finds the type numeric.
  Integer Flags = 0;
  Integer CharsetNr = 0;
  // One of the MYSQL_TYPE_ codes.
  Byte MyType = 0;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;

// Values for MYSQL_TIME::time_type. NONE is a default-made record's value; DateTimeToMYSQL_TIME
// always sets DATETIME.
constexpr Integer MYSQL_TIMESTAMP_NONE = -2;
constexpr Integer MYSQL_TIMESTAMP_ERROR = -1;
constexpr Integer MYSQL_TIMESTAMP_DATE = 0;
constexpr Integer MYSQL_TIMESTAMP_DATETIME = 1;
constexpr Integer MYSQL_TIMESTAMP_TIME = 2;

// second_part holds microseconds and neg is a sign byte. A default-made record is all zero with
// time_type NONE.
struct MYSQL_TIME {
  Cardinal year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, second_part = 0;
  Byte neg = 0;
  Integer time_type = MYSQL_TIMESTAMP_NONE;
};

// Option codes 0..18 without gaps. The client facade passes an Integer option through a pointer to
// unsigned int and a text option as zero-terminated ANSI bytes.
enum TMySqlOption : Integer {
  MYSQL_OPT_CONNECT_TIMEOUT = 0, MYSQL_OPT_COMPRESS = 1, MYSQL_OPT_NAMED_PIPE = 2, MYSQL_INIT_COMMAND = 3,
  MYSQL_READ_DEFAULT_FILE = 4, MYSQL_READ_DEFAULT_GROUP = 5, MYSQL_SET_CHARSET_DIR = 6,
  MYSQL_SET_CHARSET_NAME = 7, MYSQL_OPT_LOCAL_INFILE = 8, MYSQL_OPT_PROTOCOL = 9,
  MYSQL_SHARED_MEMORY_BASE_NAME = 10, MYSQL_OPT_READ_TIMEOUT = 11, MYSQL_OPT_WRITE_TIMEOUT = 12,
  MYSQL_OPT_USE_RESULT = 13, MYSQL_OPT_USE_REMOTE_CONNECTION = 14, MYSQL_OPT_USE_EMBEDDED_CONNECTION = 15,
  MYSQL_OPT_GUESS_CONNECTION = 16, MYSQL_SET_CLIENT_IP = 17, MYSQL_SECURE_AUTH = 18,
};

// Transports, 0..5, in a Byte.
enum MYSQL_PROTOCOL_TYPE : Byte {
  MYSQL_PROTOCOL_DEFAULT = 0, MYSQL_PROTOCOL_TCP = 1, MYSQL_PROTOCOL_SOCKET = 2, MYSQL_PROTOCOL_PIPE = 3,
  MYSQL_PROTOCOL_MEMORY = 4, MYSQL_PROTOCOL_SSL = 5,
};

enum TMySqlStatus : Byte { msReady = 0, msGetResult = 1, msUseResult = 2 };
enum TPrepStmtState : Byte { psUnknown = 0, psPrepare = 1, psExecute = 2 };
// CheckMySQLLib in the client facade sets cv411 when the loaded library's version has major 3.
enum TClientStructVer : Byte { cvDirect = 0, cv3 = 1, cv4 = 2, cv410 = 3, cv411 = 4 };

constexpr Integer PROTOCOL_VERSION = 10;
constexpr Integer MYSQL_PORT = 3306;
constexpr char LOCAL_HOST_NAMEDPIPE = '.';
constexpr Integer NULL_LENGTH = -1;
// Return codes of a statement fetch beside 0: no more rows, and a row with a value cut short.
constexpr Integer MYSQL_NO_DATA = 100;
constexpr Integer MYSQL_DATA_TRUNCATED = 101;
constexpr Integer MYSQL_ERRMSG_SIZE = 200;
// Seconds. NET_WAIT_TIMEOUT 28800 is 8 hours.
constexpr Integer NET_READ_TIMEOUT = 30;
constexpr Integer NET_WRITE_TIMEOUT = 60;
constexpr Integer NET_WAIT_TIMEOUT = 28800;
// 365 days in seconds: 365 × 86400 = 31536000.
constexpr Integer CLIENT_NET_READ_TIMEOUT = 31536000;
constexpr Integer CLIENT_ERRMAP = 2;
constexpr Integer MYSQL_VERSION_ID = 32351;
constexpr Integer FRM_VER = 6;

// Server error codes 1000..1217 and 1360 under their names in the server's
// error list; the wire protocol raises 1156 and 1157 itself, the others
// come from the server and are declared for callers that test them.
constexpr Integer ER_HASHCHK = 1000;
constexpr Integer ER_NISAMCHK = 1001;
constexpr Integer ER_NO = 1002;
constexpr Integer ER_YES = 1003;
constexpr Integer ER_CANT_CREATE_FILE = 1004;
constexpr Integer ER_CANT_CREATE_TABLE = 1005;
constexpr Integer ER_CANT_CREATE_DB = 1006;
constexpr Integer ER_DB_CREATE_EXISTS = 1007;
constexpr Integer ER_DB_DROP_EXISTS = 1008;
constexpr Integer ER_DB_DROP_DELETE = 1009;
constexpr Integer ER_DB_DROP_RMDIR = 1010;
constexpr Integer ER_CANT_DELETE_FILE = 1011;
constexpr Integer ER_CANT_FIND_SYSTEM_REC = 1012;
constexpr Integer ER_CANT_GET_STAT = 1013;
constexpr Integer ER_CANT_GET_WD = 1014;
constexpr Integer ER_CANT_LOCK = 1015;
constexpr Integer ER_CANT_OPEN_FILE = 1016;
constexpr Integer ER_FILE_NOT_FOUND = 1017;
constexpr Integer ER_CANT_READ_DIR = 1018;
constexpr Integer ER_CANT_SET_WD = 1019;
constexpr Integer ER_CHECKREAD = 1020;
constexpr Integer ER_DISK_FULL = 1021;
constexpr Integer ER_DUP_KEY = 1022;
constexpr Integer ER_ERROR_ON_CLOSE = 1023;
constexpr Integer ER_ERROR_ON_READ = 1024;
constexpr Integer ER_ERROR_ON_RENAME = 1025;
constexpr Integer ER_ERROR_ON_WRITE = 1026;
constexpr Integer ER_FILE_USED = 1027;
constexpr Integer ER_FILSORT_ABORT = 1028;
constexpr Integer ER_FORM_NOT_FOUND = 1029;
constexpr Integer ER_GET_ERRNO = 1030;
constexpr Integer ER_ILLEGAL_HA = 1031;
constexpr Integer ER_KEY_NOT_FOUND = 1032;
constexpr Integer ER_NOT_FORM_FILE = 1033;
constexpr Integer ER_NOT_KEYFILE = 1034;
constexpr Integer ER_OLD_KEYFILE = 1035;
constexpr Integer ER_OPEN_AS_READONLY = 1036;
constexpr Integer ER_OUTOFMEMORY = 1037;
constexpr Integer ER_OUT_OF_SORTMEMORY = 1038;
constexpr Integer ER_UNEXPECTED_EOF = 1039;
constexpr Integer ER_CON_COUNT_ERROR = 1040;
constexpr Integer ER_OUT_OF_RESOURCES = 1041;
constexpr Integer ER_BAD_HOST_ERROR = 1042;
constexpr Integer ER_HANDSHAKE_ERROR = 1043;
constexpr Integer ER_DBACCESS_DENIED_ERROR = 1044;
constexpr Integer ER_ACCESS_DENIED_ERROR = 1045;
constexpr Integer ER_NO_DB_ERROR = 1046;
constexpr Integer ER_UNKNOWN_COM_ERROR = 1047;
constexpr Integer ER_BAD_NULL_ERROR = 1048;
constexpr Integer ER_BAD_DB_ERROR = 1049;
constexpr Integer ER_TABLE_EXISTS_ERROR = 1050;
constexpr Integer ER_BAD_TABLE_ERROR = 1051;
constexpr Integer ER_NON_UNIQ_ERROR = 1052;
constexpr Integer ER_SERVER_SHUTDOWN = 1053;
constexpr Integer ER_BAD_FIELD_ERROR = 1054;
constexpr Integer ER_WRONG_FIELD_WITH_GROUP = 1055;
constexpr Integer ER_WRONG_GROUP_FIELD = 1056;
constexpr Integer ER_WRONG_SUM_SELECT = 1057;
constexpr Integer ER_WRONG_VALUE_COUNT = 1058;
constexpr Integer ER_TOO_LONG_IDENT = 1059;
constexpr Integer ER_DUP_FIELDNAME = 1060;
constexpr Integer ER_DUP_KEYNAME = 1061;
constexpr Integer ER_DUP_ENTRY = 1062;
constexpr Integer ER_WRONG_FIELD_SPEC = 1063;
constexpr Integer ER_PARSE_ERROR = 1064;
constexpr Integer ER_EMPTY_QUERY = 1065;
constexpr Integer ER_NONUNIQ_TABLE = 1066;
constexpr Integer ER_INVALID_DEFAULT = 1067;
constexpr Integer ER_MULTIPLE_PRI_KEY = 1068;
constexpr Integer ER_TOO_MANY_KEYS = 1069;
constexpr Integer ER_TOO_MANY_KEY_PARTS = 1070;
constexpr Integer ER_TOO_LONG_KEY = 1071;
constexpr Integer ER_KEY_COLUMN_DOES_NOT_EXIST = 1072;
constexpr Integer ER_BLOB_USED_AS_KEY = 1073;
constexpr Integer ER_TOO_BIG_FIELDLENGTH = 1074;
constexpr Integer ER_WRONG_AUTO_KEY = 1075;
constexpr Integer ER_BINLOG_CANT_DELETE_GTID_DOMAIN = 1076;
constexpr Integer ER_NORMAL_SHUTDOWN = 1077;
constexpr Integer ER_GOT_SIGNAL = 1078;
constexpr Integer ER_SHUTDOWN_COMPLETE = 1079;
constexpr Integer ER_FORCING_CLOSE = 1080;
constexpr Integer ER_IPSOCK_ERROR = 1081;
constexpr Integer ER_NO_SUCH_INDEX = 1082;
constexpr Integer ER_WRONG_FIELD_TERMINATORS = 1083;
constexpr Integer ER_BLOBS_AND_NO_TERMINATED = 1084;
constexpr Integer ER_TEXTFILE_NOT_READABLE = 1085;
constexpr Integer ER_FILE_EXISTS_ERROR = 1086;
constexpr Integer ER_LOAD_INFO = 1087;
constexpr Integer ER_ALTER_INFO = 1088;
constexpr Integer ER_WRONG_SUB_KEY = 1089;
constexpr Integer ER_CANT_REMOVE_ALL_FIELDS = 1090;
constexpr Integer ER_CANT_DROP_FIELD_OR_KEY = 1091;
constexpr Integer ER_INSERT_INFO = 1092;
constexpr Integer ER_UPDATE_TABLE_USED = 1093;
constexpr Integer ER_NO_SUCH_THREAD = 1094;
constexpr Integer ER_KILL_DENIED_ERROR = 1095;
constexpr Integer ER_NO_TABLES_USED = 1096;
constexpr Integer ER_TOO_BIG_SET = 1097;
constexpr Integer ER_NO_UNIQUE_LOGFILE = 1098;
constexpr Integer ER_TABLE_NOT_LOCKED_FOR_WRITE = 1099;
constexpr Integer ER_TABLE_NOT_LOCKED = 1100;
constexpr Integer ER_UNUSED_17 = 1101;
constexpr Integer ER_WRONG_DB_NAME = 1102;
constexpr Integer ER_WRONG_TABLE_NAME = 1103;
constexpr Integer ER_TOO_BIG_SELECT = 1104;
constexpr Integer ER_UNKNOWN_ERROR = 1105;
constexpr Integer ER_UNKNOWN_PROCEDURE = 1106;
constexpr Integer ER_WRONG_PARAMCOUNT_TO_PROCEDURE = 1107;
constexpr Integer ER_WRONG_PARAMETERS_TO_PROCEDURE = 1108;
constexpr Integer ER_UNKNOWN_TABLE = 1109;
constexpr Integer ER_FIELD_SPECIFIED_TWICE = 1110;
constexpr Integer ER_INVALID_GROUP_FUNC_USE = 1111;
constexpr Integer ER_UNSUPPORTED_EXTENSION = 1112;
constexpr Integer ER_TABLE_MUST_HAVE_COLUMNS = 1113;
constexpr Integer ER_RECORD_FILE_FULL = 1114;
constexpr Integer ER_UNKNOWN_CHARACTER_SET = 1115;
constexpr Integer ER_TOO_MANY_TABLES = 1116;
constexpr Integer ER_TOO_MANY_FIELDS = 1117;
constexpr Integer ER_TOO_BIG_ROWSIZE = 1118;
constexpr Integer ER_STACK_OVERRUN = 1119;
constexpr Integer ER_WRONG_OUTER_JOIN = 1120;
constexpr Integer ER_NULL_COLUMN_IN_INDEX = 1121;
constexpr Integer ER_CANT_FIND_UDF = 1122;
constexpr Integer ER_CANT_INITIALIZE_UDF = 1123;
constexpr Integer ER_UDF_NO_PATHS = 1124;
constexpr Integer ER_UDF_EXISTS = 1125;
constexpr Integer ER_CANT_OPEN_LIBRARY = 1126;
constexpr Integer ER_CANT_FIND_DL_ENTRY = 1127;
constexpr Integer ER_FUNCTION_NOT_DEFINED = 1128;
constexpr Integer ER_HOST_IS_BLOCKED = 1129;
constexpr Integer ER_HOST_NOT_PRIVILEGED = 1130;
constexpr Integer ER_PASSWORD_ANONYMOUS_USER = 1131;
constexpr Integer ER_PASSWORD_NOT_ALLOWED = 1132;
constexpr Integer ER_PASSWORD_NO_MATCH = 1133;
constexpr Integer ER_UPDATE_INFO = 1134;
constexpr Integer ER_CANT_CREATE_THREAD = 1135;
constexpr Integer ER_WRONG_VALUE_COUNT_ON_ROW = 1136;
constexpr Integer ER_CANT_REOPEN_TABLE = 1137;
constexpr Integer ER_INVALID_USE_OF_NULL = 1138;
constexpr Integer ER_REGEXP_ERROR = 1139;
constexpr Integer ER_MIX_OF_GROUP_FUNC_AND_FIELDS = 1140;
constexpr Integer ER_NONEXISTING_GRANT = 1141;
constexpr Integer ER_TABLEACCESS_DENIED_ERROR = 1142;
constexpr Integer ER_COLUMNACCESS_DENIED_ERROR = 1143;
constexpr Integer ER_ILLEGAL_GRANT_FOR_TABLE = 1144;
constexpr Integer ER_GRANT_WRONG_HOST_OR_USER = 1145;
constexpr Integer ER_NO_SUCH_TABLE = 1146;
constexpr Integer ER_NONEXISTING_TABLE_GRANT = 1147;
constexpr Integer ER_NOT_ALLOWED_COMMAND = 1148;
constexpr Integer ER_SYNTAX_ERROR = 1149;
constexpr Integer ER_DELAYED_CANT_CHANGE_LOCK = 1150;
constexpr Integer ER_TOO_MANY_DELAYED_THREADS = 1151;
constexpr Integer ER_ABORTING_CONNECTION = 1152;
constexpr Integer ER_NET_PACKET_TOO_LARGE = 1153;
constexpr Integer ER_NET_READ_ERROR_FROM_PIPE = 1154;
constexpr Integer ER_NET_FCNTL_ERROR = 1155;
constexpr Integer ER_NET_PACKETS_OUT_OF_ORDER = 1156;
constexpr Integer ER_NET_UNCOMPRESS_ERROR = 1157;
constexpr Integer ER_NET_READ_ERROR = 1158;
constexpr Integer ER_NET_READ_INTERRUPTED = 1159;
constexpr Integer ER_NET_ERROR_ON_WRITE = 1160;
constexpr Integer ER_NET_WRITE_INTERRUPTED = 1161;
constexpr Integer ER_TOO_LONG_STRING = 1162;
constexpr Integer ER_TABLE_CANT_HANDLE_BLOB = 1163;
constexpr Integer ER_TABLE_CANT_HANDLE_AUTO_INCREMENT = 1164;
constexpr Integer ER_DELAYED_INSERT_TABLE_LOCKED = 1165;
constexpr Integer ER_WRONG_COLUMN_NAME = 1166;
constexpr Integer ER_WRONG_KEY_COLUMN = 1167;
constexpr Integer ER_WRONG_MRG_TABLE = 1168;
constexpr Integer ER_DUP_UNIQUE = 1169;
constexpr Integer ER_BLOB_KEY_WITHOUT_LENGTH = 1170;
constexpr Integer ER_PRIMARY_CANT_HAVE_NULL = 1171;
constexpr Integer ER_TOO_MANY_ROWS = 1172;
constexpr Integer ER_REQUIRES_PRIMARY_KEY = 1173;
constexpr Integer ER_NO_RAID_COMPILED = 1174;
constexpr Integer ER_UPDATE_WITHOUT_KEY_IN_SAFE_MODE = 1175;
constexpr Integer ER_KEY_DOES_NOT_EXISTS = 1176;
constexpr Integer ER_CHECK_NO_SUCH_TABLE = 1177;
constexpr Integer ER_CHECK_NOT_IMPLEMENTED = 1178;
constexpr Integer ER_CANT_DO_THIS_DURING_AN_TRANSACTION = 1179;
constexpr Integer ER_ERROR_DURING_COMMIT = 1180;
constexpr Integer ER_ERROR_DURING_ROLLBACK = 1181;
constexpr Integer ER_ERROR_DURING_FLUSH_LOGS = 1182;
constexpr Integer ER_ERROR_DURING_CHECKPOINT = 1183;
constexpr Integer ER_NEW_ABORTING_CONNECTION = 1184;
constexpr Integer ER_UNUSED_10 = 1185;
constexpr Integer ER_FLUSH_MASTER_BINLOG_CLOSED = 1186;
constexpr Integer ER_INDEX_REBUILD = 1187;
constexpr Integer ER_MASTER = 1188;
constexpr Integer ER_MASTER_NET_READ = 1189;
constexpr Integer ER_MASTER_NET_WRITE = 1190;
constexpr Integer ER_FT_MATCHING_KEY_NOT_FOUND = 1191;
constexpr Integer ER_LOCK_OR_ACTIVE_TRANSACTION = 1192;
constexpr Integer ER_UNKNOWN_SYSTEM_VARIABLE = 1193;
constexpr Integer ER_CRASHED_ON_USAGE = 1194;
constexpr Integer ER_CRASHED_ON_REPAIR = 1195;
constexpr Integer ER_WARNING_NOT_COMPLETE_ROLLBACK = 1196;
constexpr Integer ER_TRANS_CACHE_FULL = 1197;
constexpr Integer ER_SLAVE_MUST_STOP = 1198;
constexpr Integer ER_SLAVE_NOT_RUNNING = 1199;
constexpr Integer ER_BAD_SLAVE = 1200;
constexpr Integer ER_MASTER_INFO = 1201;
constexpr Integer ER_SLAVE_THREAD = 1202;
constexpr Integer ER_TOO_MANY_USER_CONNECTIONS = 1203;
constexpr Integer ER_SET_CONSTANTS_ONLY = 1204;
constexpr Integer ER_LOCK_WAIT_TIMEOUT = 1205;
constexpr Integer ER_LOCK_TABLE_FULL = 1206;
constexpr Integer ER_READ_ONLY_TRANSACTION = 1207;
constexpr Integer ER_DROP_DB_WITH_READ_LOCK = 1208;
constexpr Integer ER_CREATE_DB_WITH_READ_LOCK = 1209;
constexpr Integer ER_WRONG_ARGUMENTS = 1210;
constexpr Integer ER_NO_PERMISSION_TO_CREATE_USER = 1211;
constexpr Integer ER_UNION_TABLES_IN_DIFFERENT_DIR = 1212;
constexpr Integer ER_LOCK_DEADLOCK = 1213;
constexpr Integer ER_TABLE_CANT_HANDLE_FT = 1214;
constexpr Integer ER_CANNOT_ADD_FOREIGN = 1215;
constexpr Integer ER_NO_REFERENCED_ROW = 1216;
constexpr Integer ER_ROW_IS_REFERENCED = 1217;
constexpr Integer ER_TRG_DOES_NOT_EXIST = 1360;
// Count of the codes 1000..1217: 1217 − 1000 + 1 = 218. ER_TRG_DOES_NOT_EXIST (1360) lies outside
// that count.
constexpr Integer ER_ERROR_MESSAGES = 218;

// "5.7.30-log" -> 5, 7, 30. A missing or non-numeric part raises EConvertError.
void DecodeVersion(const String& text, Integer& major, Integer& minor, Integer& release);
// Turns a TDateTime into a DATETIME record with microseconds and neg 0.
MYSQL_TIME DateTimeToMYSQL_TIME(TDateTime value);
// Strings are taken by value and moved into the record, so a caller that passes temporaries makes
// no extra copies.
TMySqlFieldInfo MySqlFieldInfo(AnsiString name, AnsiString orgName, AnsiString table, AnsiString orgTable,
                               AnsiString database, AnsiString defaultValue, Integer length, Integer scale,
                               Integer maxLength, Integer flags, Integer charsetNr, Byte myType);
// True for YEAR, for TIMESTAMP with Length 14 or 8, and for any type code up to INT24.
bool IsNumField(const TMySqlFieldInfo& info);

}  // namespace varnoth
