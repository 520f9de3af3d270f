/*
 * Maps client error codes to message templates and builds EMySqlException from a code, optional
 * format arguments and an optional extra message. GetError looks the code up in kClientErrors, and
 * the constructors combine that text with the arguments and the message.
 */
#include "net/MySqlErrorsZov.h"

#include <span>

namespace varnoth {

namespace {

// Indexed by code - MinError, so each entry's place must match its code constant; moving an entry
// changes the text of every later code.
constexpr const char* kClientErrors[MaxError - MinError + 1] = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %s  pipe: %s (%s)",
    "Can't open named pipe to host: %s  pipe: %s (%s)",
    "Can't set state of named pipe to host: %s  pipe: %s (%s)",
    "Can't initialize character set %s (path: %s)",
    "Got packet bigger than 'max_allowed_packet'",
    "Embedded server",
    "Error on SHOW SLAVE STATUS:",
    "Error on SHOW SLAVE HOSTS:",
    "Error connecting to slave:",
    "Error connecting to master:",
    "SSL connection error",
    "Malformed packet",
    "Invalid use of null pointer",
    "Statement not prepared",
    "Not all parameters data supplied",
    "Data truncated",
    "No parameters exists in the statement",
    "Invalid parameter number",
    "Can't send long data for non string or binary data types (parameter: %s)",
    "Using unsupported buffer type: %s  (parameter: %s)",
    "Shared memory (%s)",
    "Can't open shared memory. Request event don't create  (%s)",
    "Can't open shared memory. Answer event don't create  (%s)",
    "Can't open shared memory. File mapping don't create  (%s)",
    "Can't open shared memory. Map of memory don't create  (%s)",
    "Can't open shared memory. File mapping don't create for client (%s)",
    "Can't open shared memory. Map of memory don't create for client (%s)",
    "Can't open shared memory. %s event don't create for client (%s)",
    "Can't open shared memory. Server abandoded and don't sent the answer event (%s)",
    "Can't open shared memory. Can't send the request event to server (%s)",
    "Wrong or unknown protocol",
    "Invalid connection handle",
};

}  // namespace

String GetError(Integer code) {
  // Codes outside the table give an empty text, so server error codes carry only the message
  // given.
  if (code < MinError || code > MaxError) return {};
  return kClientErrors[code - MinError];
}

// The template is used as is, so its placeholders such as %d stay in the message.
EMySqlException::EMySqlException(Integer errorCode) : Exception(GetError(errorCode)), FErrorCode(errorCode) {}

// Passes no arguments, so the template is never formatted on this path either.
EMySqlException::EMySqlException(Integer errorCode, const String& msg) : EMySqlException(errorCode, {}, msg) {}

EMySqlException::EMySqlException(Integer errorCode, std::initializer_list<TVarRec> args, const String& msg)
    : FErrorCode(errorCode) {
  String text = GetError(errorCode);
  // Formatting is skipped when there is no template, so arguments given with a server code are
  // dropped.
  if (!text.empty() && args.size() > 0) text = FormatV(text, std::span<const TVarRec>(args.begin(), args.size()));
  // For server code 1045 with message "x", the template is empty, so the message becomes CR LF
  // then "x"; for 2013 it becomes the lost-connection text, CR LF, then "x".
  if (!msg.empty()) text = errorCode == CR_CONN_HOST_ERROR ? msg : text + "\r\n" + msg;
  SetMessage(std::move(text));
}

}  // namespace varnoth
