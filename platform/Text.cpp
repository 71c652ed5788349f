// Text conversion of the Win32 subset: UTF-16 to the rig's 8-bit code pages through iconv.
//
// Entry points: WideCharToMultiByte
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Rig.h"
#include "platform/windows.h"
#include "sim/Machine.h"

namespace {

// The ANSI code page that goes with the rig's system language.
UINT ansiCodePage() {
  switch (platform::CurrentMachine().languageId()) {
    case 0x0404: return 950;
    case 0x0804: return 936;
    case 0x0411: return 932;
    default: return 1252;
  }
}

bool isAscii(LPCWSTR wide, int length) {
  for (int i = 0; i < length; ++i)
    if (uint32_t(wide[i]) >= 0x80) return false;
  return true;
}

// Converts one code unit sequence; characters the code page lacks become fallback.
bool convert(UINT codePage, LPCWSTR wide, int length, char fallback, std::string* out, bool* usedDefault) {
  if (isAscii(wide, length)) {
    out->assign(wide, wide + length);
    return true;
  }
  std::string target = codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open(target.c_str(), sizeof(WCHAR) == 2 ? "UTF-16LE" : "UTF-32LE");
  if (cd == iconv_t(-1)) return false;
  std::string result;
  char buf[256];
  char* in = const_cast<char*>(reinterpret_cast<const char*>(wide));
  size_t inLeft = size_t(length) * sizeof(WCHAR);
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    result.append(buf, size_t(o - buf));
    if (r == size_t(-1) && errno != E2BIG) {
      // Not in the code page (or a broken surrogate): one default character for the unit.
      result += fallback;
      *usedDefault = true;
      size_t skip = std::min<size_t>(inLeft, sizeof(WCHAR));
      in += skip;
      inLeft -= skip;
    }
  }
  iconv_close(cd);
  *out = std::move(result);
  return true;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength, LPSTR out, int size,
                        LPCCH defaultChar, LPBOOL usedDefault) {
  (void)flags;
  if (!wide || wideLength == 0 || wideLength < -1 || size < 0 || (size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int length = wideLength;
  if (length == -1) {
    length = 0;
    while (wide[length]) ++length;
    ++length;  // the terminator is converted too
  }
  if (codePage == CP_ACP) codePage = ansiCodePage();
  bool defaulted = false;
  std::string text;
  if (!convert(codePage, wide, length, defaultChar && *defaultChar ? *defaultChar : '?', &text, &defaulted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
  if (size == 0) return int(text.size());
  if (int(text.size()) > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.data(), text.size());
  SetLastError(0);
  return int(text.size());
}
