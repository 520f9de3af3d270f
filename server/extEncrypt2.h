// Login password encipherment: the client sends Base64 text whose symbols are
// substituted through a rotated secret table (DecryptBase64 undoes that); the
// users table keeps a second, lossy substitution (EncryptBase64BUG) that can
// only be compared, never deciphered.
//
// The substitution table is a deployment secret: the program sets it at
// start-up (SetBase64Decode); tests pass their own table explicitly.
#pragma once

#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

// The reference alphabet: the Base64 symbols with "=" after "z".
inline constexpr std::string_view Base64Code = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=0123456789+/";

VARNOTH_EXCEPTION(EEncipherError, Exception);

// True when `table` holds each symbol of Base64Code exactly once.
bool IsValidBase64Table(std::string_view table);
// Sets the process's substitution table; raises EEncipherError (without
// quoting the value) unless IsValidBase64Table.
void SetBase64Decode(std::string_view table);
bool Base64DecodeConfigured();

// Standard Base64 with "=" padding, a CR LF after every 76 output characters
// (not after the last line), as the platform's encoder writes it.
String Base64EncodeLines(std::string_view bytes);

// The stored form: the ANSI bytes of `Text` in Base64, each symbol replaced
// through the table rotated by `Key` (0, 1..64; above 64 counts as 1). "+"
// and "/" have no image and vanish (with key 0 only "/"). The line breaks of
// texts over 57 bytes are not symbols and are dropped too, so a long password
// has a stored form like any other. Raises EEncipherError without a table.
String EncryptBase64BUG(const String& Text, Word Key);
String EncryptBase64BUG(const String& Text, Word Key, std::string_view table);

// The plain text of a client's enciphered `Text`, or, on any failure, the
// error's class name, " Error: " and its message. CR and LF in `Text` are
// skipped (a client's encoder may break long lines); any other character
// outside the table, a Base64 text of a bad length or misplaced padding is
// a failure. Never raises.
String DecryptBase64(const String& Text, Word Key);
String DecryptBase64(const String& Text, Word Key, std::string_view table);

}  // namespace varnoth
