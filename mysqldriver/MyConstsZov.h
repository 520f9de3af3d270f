// Message texts of the MySQL provider.
#pragma once

namespace varnoth {

// The texts with no % specifier are raised as they stand, and the others are printf-style formats
// whose arguments must match their specifiers in order.
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SReadOnlyTransactionNotSupported =
    "Readonly transactions are not supported by the database";
inline constexpr const char* SNoConnectionsInTransaction = "There are no connections in the transaction";
inline constexpr const char* SMultiConnectionsInTransaction = "There are more than one connection in the transaction";
inline constexpr const char* SConnectionInTransactionNotActive =
    "One of the connections in the transaction is not active";
inline constexpr const char* SWrongProtocol = "Wrong protocol";
// Takes one integer, the type value that was not recognized.
inline constexpr const char* SUnknownMySQLDataType = "Unknown MySQL datatype (%d)";
inline constexpr const char* SPrepareNotSupportedClient =
    "Prepare/UnPrepare is not supported by this MySQL client version";
inline constexpr const char* SPrepareNotSupportedServer =
    "Prepare/UnPrepare is not supported by this MySQL server version";
// Takes two integers: the expected count first, then the actual one.
inline constexpr const char* SInvalidParamsCount = "Incorrect parameter count. Expected: %d; Actual: %d";
inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
// Takes two strings in this order: the column type text, then the text it appeared in.
inline constexpr const char* SUnknownColumnType = "Unknown column type \"%s\" in \"%s\"";
inline constexpr const char* SDataTypeNotSupportedMy = "Data type is not supported";
// Takes three arguments in this order: a value printed in hexadecimal after "$", a value printed
// in decimal, and the field name as a string.
inline constexpr const char* SInvalidInternalFieldType = "Invalid internal field type $%X (%d) for field %s";
// Raised instead of letting a byte of a parameter value leave its literal.
inline constexpr const char* SInvalidCharsetName = "Invalid character set name: %s";
// Takes one string, the value that did not fit.
inline constexpr const char* SValueOutOfRange = "Value is out of range: %s";
inline constexpr const char* SInvalidCompressedBlob = "Invalid compressed blob data";

}  // namespace varnoth
