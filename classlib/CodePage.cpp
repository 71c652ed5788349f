// Code-page conversions through iconv, one set of converters per thread.
#include "classlib/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// 0 means not chosen yet: GetActiveCodePage then picks a code page from the system language, and
// UseSystemCodePage resets it to 0.
std::atomic<UINT> activeCodePage{0};  // 0: not chosen yet

// Only these four code pages are known; SetActiveCodePage rejects the others, and Converters
// returns null for them.
const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 1252: return "CP1252";
    case 950: return "CP950";
    case 936: return "CP936";
    case 932: return "CP932";
    default: return nullptr;
  }
}

// The five bytes that CP1252 leaves unassigned; Windows maps them to the C1 controls of equal value.
bool IsUnassigned1252(uint32_t value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Encodes one code point as UTF-8; 0xE9 becomes the bytes C3 A9.
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t Replacement = 0xFFFD;

// Decodes one UTF-8 sequence at s; a malformed one counts as one byte with the value Replacement.
size_t DecodeUtf8(const unsigned char* s, size_t left, uint32_t* cp) {
  auto continuation = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  unsigned char b = s[0];
  // Lead bytes 0x80-0xC1 and 0xF5-0xFF get length 0: stray continuation bytes, the overlong
  // two-byte leads, and leads beyond U+10FFFF.
  size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0) {
    *cp = Replacement;
    return 1;
  }
  // A missing continuation consumes only the lead byte, so the next byte is tried as a new
  // sequence.
  for (size_t i = 1; i < length; ++i)
    if (!continuation(i)) {
      *cp = Replacement;
      return 1;
    }
  uint32_t v = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
  for (size_t i = 1; i < length; ++i) v = (v << 6) | (s[i] & 0x3F);
  // Overlong three- and four-byte forms, values above U+10FFFF and surrogates are refused; E0 80
  // 80 decodes to 0, below 0x800, and gives Replacement.
  bool overlong = (length == 3 && v < 0x800) || (length == 4 && v < 0x10000);
  if (overlong || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    *cp = Replacement;
    return 1;
  }
  *cp = v;
  return length;
}

// The iconv descriptors of this thread, opened on first use.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& e : entries_) iconv_close(e.cd);
  }
  // nullptr when iconv cannot convert this code page (the callers then keep ASCII only).
  iconv_t get(UINT codePage, bool toUtf8) {
    for (auto& e : entries_)
      if (e.codePage == codePage && e.toUtf8 == toUtf8) {
        // Resets the shift state so that state left by an earlier conversion does not carry over.
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
        return e.cd;
      }
    const char* name = IconvName(codePage);
    if (!name) return nullptr;
    iconv_t cd = toUtf8 ? iconv_open("UTF-8", name) : iconv_open(name, "UTF-8");
    // A failed iconv_open is not remembered, so every call tries again.
    if (cd == iconv_t(-1)) return nullptr;
    entries_.push_back({codePage, toUtf8, cd});
    return cd;
  }

 private:
  struct Entry {
    UINT codePage;
    bool toUtf8;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

// Each thread has its own descriptors, because an iconv descriptor keeps conversion state; they
// close when the thread ends.
thread_local Converters converters;

bool HasHighByte(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Runs cd over the input; at each position that it refuses, onRefused appends a substitute and
// returns how many input bytes it stands for.
template <class OnRefused>
void RunIconv(iconv_t cd, std::string_view input, std::string& out, OnRefused onRefused) {
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    // A null cd refuses every position, so all input goes through onRefused.
    size_t r = cd ? iconv(cd, &in, &inLeft, &o, &oLeft) : size_t(-1);
    int error = cd ? errno : EILSEQ;
    out.append(buf, size_t(o - buf));
    // E2BIG only means that buf is full; it was flushed, so the loop goes on. EINVAL, a sequence
    // cut off at the end, goes to onRefused like EILSEQ.
    if (r != size_t(-1) || error == E2BIG) continue;
    size_t used = onRefused(reinterpret_cast<const unsigned char*>(in), inLeft);
    in += used;
    inLeft -= used;
    // The state is reset after a substitute so that the next run starts clean.
    if (cd) iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

UINT CodePageForLanguage(LANGID language) {
  // The low 10 bits are the primary language and the upper 6 bits the sublanguage. Sublanguages 1,
  // 3 and 5 of primary 0x04 give 950, sublanguages 2 and 4 give 936, and the others give 1252.
  unsigned primary = language & 0x3FF;
  unsigned sub = language >> 10;
  if (primary == 0x04) {
    if (sub == 1 || sub == 3 || sub == 5) return 950;
    if (sub == 2 || sub == 4) return 936;
    return 1252;
  }
  if (primary == 0x11) return 932;
  return 1252;
}

UINT GetActiveCodePage() {
  UINT cp = activeCodePage.load();
  if (cp != 0) return cp;
  UINT chosen = CodePageForLanguage(GetSystemDefaultLangID());
  // compare_exchange keeps a value stored meanwhile by SetActiveCodePage; the final load returns
  // whichever value won.
  activeCodePage.compare_exchange_strong(cp, chosen);
  return activeCodePage.load();
}

void SetActiveCodePage(UINT codePage) {
  if (!IconvName(codePage)) throw EConvertError("Code page " + IntToStr(int(codePage)) + " is not supported");
  activeCodePage.store(codePage);
}

void UseSystemCodePage() { activeCodePage.store(0); }

bool IsLeadByte(char c) {
  auto b = static_cast<unsigned char>(c);
  // No byte below 0x81 leads. Code page 1252 has no lead bytes at all.
  if (b < 0x81) return false;
  switch (GetActiveCodePage()) {
    case 932: return b <= 0x9F || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 950: return b <= 0xFE;
    default: return false;
  }
}

std::string AnsiToUtf8(std::string_view text) {
  // Text without a byte of 0x80 or above is returned unchanged, without iconv.
  if (!HasHighByte(text)) return std::string(text);
  UINT cp = GetActiveCodePage();
  std::string out;
  out.reserve(text.size() * 2);
  RunIconv(converters.get(cp, true), text, out, [&](const unsigned char* at, size_t) {
    // A refused byte that is ASCII, or one of the five unassigned CP1252 bytes, stays that value;
    // any other becomes U+FFFD. One byte is consumed each time.
    AppendUtf8(out, *at < 0x80 || (cp == 1252 && IsUnassigned1252(*at)) ? *at : Replacement);
    return size_t(1);
  });
  return out;
}

AnsiString Utf8ToAnsi(std::string_view utf8) {
  if (!HasHighByte(utf8)) return AnsiString(utf8);
  UINT cp = GetActiveCodePage();
  AnsiString out;
  out.reserve(utf8.size());
  RunIconv(converters.get(cp, false), utf8, out, [&](const unsigned char* at, size_t left) {
    uint32_t value;
    // A refused sequence is decoded to learn its length. U+0081 under CP1252 becomes the byte
    // 0x81, and a lone 0xFF byte becomes '?'.
    size_t used = DecodeUtf8(at, left, &value);
    if (value < 0x80)
      out += char(value);
    else
      out += cp == 1252 && IsUnassigned1252(value) ? char(value) : '?';
    return used;
  });
  return out;
}

std::u16string AnsiToWide(std::string_view text) {
  std::string utf8 = AnsiToUtf8(text);
  std::u16string out;
  out.reserve(utf8.size());
  auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    i += DecodeUtf8(s + i, utf8.size() - i, &cp);
    // Code points above U+FFFF become surrogate pairs: U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

AnsiString WideToAnsi(std::u16string_view wide) {
  std::string utf8;
  utf8.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    // A high surrogate followed by a low one is combined; any lone surrogate becomes U+FFFD before
    // the conversion to the code page.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = Replacement;
    }
    AppendUtf8(utf8, c);
  }
  return Utf8ToAnsi(utf8);
}

bool ConvertsLosslessly(std::string_view utf8, size_t* ansiBytes) {
  AnsiString ansi = Utf8ToAnsi(utf8);
  std::string back = AnsiToUtf8(ansi);
  // The text converts losslessly only if the round trip through the code page gives back the same
  // UTF-8. ansiBytes receives the length in the code page even when it does not.
  bool same = back == utf8;
  if (ansiBytes) *ansiBytes = ansi.size();
  WipeText(ansi);
  WipeText(back);
  return same;
}
