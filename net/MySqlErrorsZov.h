// Client error codes 2000..2047 with their texts, and the exception every
// layer of the MySQL wire protocol raises. A server error keeps the server's
// code; its message is CR LF and the server's text as received.
#pragma once

#include <initializer_list>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

constexpr Integer MinError = 2000;
constexpr Integer MaxError = 2047;

constexpr Integer CR_UNKNOWN_ERROR = 2000;
constexpr Integer CR_SOCKET_CREATE_ERROR = 2001;
constexpr Integer CR_CONNECTION_ERROR = 2002;
constexpr Integer CR_CONN_HOST_ERROR = 2003;
constexpr Integer CR_IPSOCK_ERROR = 2004;
constexpr Integer CR_UNKNOWN_HOST = 2005;
constexpr Integer CR_SERVER_GONE_ERROR = 2006;
constexpr Integer CR_VERSION_ERROR = 2007;
constexpr Integer CR_OUT_OF_MEMORY = 2008;
constexpr Integer CR_WRONG_HOST_INFO = 2009;
constexpr Integer CR_LOCALHOST_CONNECTION = 2010;
constexpr Integer CR_TCP_CONNECTION = 2011;
constexpr Integer CR_SERVER_HANDSHAKE_ERR = 2012;
constexpr Integer CR_SERVER_LOST = 2013;
constexpr Integer CR_COMMANDS_OUT_OF_SYNC = 2014;
constexpr Integer CR_NAMEDPIPE_CONNECTION = 2015;
constexpr Integer CR_NAMEDPIPEWAIT_ERROR = 2016;
constexpr Integer CR_NAMEDPIPEOPEN_ERROR = 2017;
constexpr Integer CR_NAMEDPIPESETSTATE_ERROR = 2018;
constexpr Integer CR_CANT_READ_CHARSET = 2019;
constexpr Integer CR_NET_PACKET_TOO_LARGE = 2020;
constexpr Integer CR_SSL_CONNECTION_ERROR = 2026;  // the table's "SSL connection error"
constexpr Integer CR_MALFORMED_PACKET = 2027;      // the table's "Malformed packet"
constexpr Integer NULL_POINTER = 2028;
constexpr Integer NO_PREPARE_STMT = 2029;
constexpr Integer NOT_ALL_PARAMS_BOUND = 2030;
constexpr Integer DATA_TRUNCATED = 2031;
constexpr Integer NO_PARAMETERS_EXISTS = 2032;
constexpr Integer INVALID_PARAMETER_NO = 2033;
constexpr Integer INVALID_BUFFER_USE = 2034;
constexpr Integer UNSUPPORTED_PARAM_TYPE = 2035;
constexpr Integer CONN_UNKNOW_PROTOCOL = 2046;

// The table text for 2000..2047, empty otherwise; placeholders unfilled.
String GetError(Integer code);

class EMySqlException : public Exception {
 public:
  // The table text, placeholders unfilled.
  explicit EMySqlException(Integer errorCode);
  EMySqlException(Integer errorCode, const String& msg);
  // The table text formatted with args; a non-empty msg follows after CR LF
  // (for 2003 it replaces the text).
  EMySqlException(Integer errorCode, std::initializer_list<TVarRec> args, const String& msg);

  Integer ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EMySqlException"; }

 private:
  Integer FErrorCode;
};

}  // namespace varnoth
