// The user-locale query of the platform: language id, native language name and
// country (dialling) code of the user's default locale. On this system the
// user locale is the process's POSIX locale name, or a process-wide override.
#pragma once

#include "platform/Types.h"

namespace varnoth {

using LCID = Cardinal;
using LCTYPE = Cardinal;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x1;        // "0409": language id, 4 lower-case hex digits
inline constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x4;  // "Deutsch": the language's own name
inline constexpr LCTYPE LOCALE_ICOUNTRY = 0x5;         // "49": international dialling code

// Writes the text of `kind` for `locale` and a terminating zero into `data`
// (room for `size` characters) and answers the characters written, terminator
// included. With `size` 0 it answers the room needed and writes nothing. Answers
// 0 for a locale other than LOCALE_USER_DEFAULT, an unknown kind, a null buffer
// with a non-zero size, or a buffer that is too small.
int GetLocaleInfoW(LCID locale, LCTYPE kind, WideChar* data, int size);

// The POSIX name that stands for the user locale ("de_DE.UTF-8"): the override
// when one is set, else the first non-empty of LC_ALL, LC_MESSAGES and LANG.
// Unset, "C" and "POSIX" count as en_US.
String UserLocaleName();

// Replaces the user locale for the whole process (tests); an empty name goes
// back to the process locale.
void SetUserLocaleOverride(const String& name);

}  // namespace varnoth
