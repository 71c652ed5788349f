// The active code page of the program's 8-bit texts and their conversion to and from Unicode.
#pragma once

#include <string>
#include <string_view>

#include "classlib/SysUtils.h"
#include "platform/windows.h"

// The code page of every 8-bit text: the one set by SetActiveCodePage, or else the one that the
// rig's system language implies (read once, at the first use).
UINT GetActiveCodePage();
// 1252, 950, 936 or 932; any other value raises EConvertError and changes nothing.
void SetActiveCodePage(UINT codePage);
// Forgets a set code page: the next use follows the rig's system language again.
void UseSystemCodePage();
// The code page of a system language as Windows chooses it: Chinese (Taiwan, Hong Kong, Macao) 950,
// Chinese (PRC, Singapore) 936, Japanese 932, any other language 1252.
UINT CodePageForLanguage(LANGID language);

// True when the byte starts a double-byte character in the active code page.
bool IsLeadByte(char c);

// Conversions in the active code page. Bytes that do not form a character of the code page become
// U+FFFD (in 1252 the five unassigned bytes map to the control characters of their value, as
// Windows does); characters the code page cannot hold become '?'. Nothing ever fails.
std::string AnsiToUtf8(std::string_view text);
AnsiString Utf8ToAnsi(std::string_view utf8);
std::u16string AnsiToWide(std::string_view text);
AnsiString WideToAnsi(std::u16string_view wide);

// True when the UTF-8 text comes back unchanged from the active code page: every character has a
// form there, none turns into '?' or into another character. A '?' of the text itself is kept, so
// it counts as held; malformed UTF-8 does not convert losslessly. *ansiBytes, when given, is the
// length of the text in the code page. The conversions between are wiped: the text may be a password.
bool ConvertsLosslessly(std::string_view utf8, size_t* ansiBytes = nullptr);
