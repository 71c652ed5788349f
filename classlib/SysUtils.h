// The program's 8-bit text type, the base exception, number and text conversions, and file-name and
// file-system helpers on Windows paths (through the Win32 file functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

using AnsiString = std::string;

// Base of every exception the class library raises; Message is the text the error box shows.
class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  AnsiString Message;
};

// A text that is no number ("'%s' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: ends the current event handler without an error box.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};
[[noreturn]] void Abort();

// ---- Numbers -----------------------------------------------------------------------------------

// Integer text: optional leading blanks, a sign, then decimal digits, or hexadecimal digits after
// "$", "0x" or "x" (any case). Decimal must fit 32 bits signed; hexadecimal up to FFFFFFFF is taken
// as the 32-bit pattern (so $FFFFFFFF is -1). Nothing may follow the digits.
bool TryStrToInt(const AnsiString& text, int& value);
// Raises EConvertError "'text' is not a valid integer value".
int StrToInt(const AnsiString& text);
int StrToIntDef(const AnsiString& text, int fallback);
// The same rules for 64 bits (hexadecimal up to 16 digits).
bool TryStrToInt64(const AnsiString& text, int64_t& value);
int64_t StrToInt64(const AnsiString& text);

AnsiString IntToStr(int value);
AnsiString IntToStr(int64_t value);
// Upper-case hexadecimal, at least digits long; a negative value shows its two's-complement pattern.
AnsiString IntToHex(int value, int digits);
AnsiString IntToHex(int64_t value, int digits);

// ---- Texts -------------------------------------------------------------------------------------

// Without leading and trailing blanks and control characters (every byte up to 0x20).
AnsiString Trim(const AnsiString& s);
AnsiString TrimLeft(const AnsiString& s);
AnsiString TrimRight(const AnsiString& s);
// ASCII letters only; the second byte of a double-byte character is left alone.
AnsiString UpperCase(const AnsiString& s);
AnsiString LowerCase(const AnsiString& s);
// Equal when ASCII letter case is ignored.
bool SameText(const AnsiString& a, const AnsiString& b);

// ---- File names (backslash and colon separate; double-byte characters are never split) --------

// "C:\a\b.txt": "C:\a\".
AnsiString ExtractFilePath(const AnsiString& name);
// "C:\a\b.txt": "C:\a"; "C:\b.txt": "C:\".
AnsiString ExtractFileDir(const AnsiString& name);
// "C:\a\b.txt": "b.txt".
AnsiString ExtractFileName(const AnsiString& name);
// "C:\a\b.txt": ".txt"; empty when the name has no dot.
AnsiString ExtractFileExt(const AnsiString& name);
// Replaces the extension (or appends ext when there is none); ext includes its dot.
AnsiString ChangeFileExt(const AnsiString& name, const AnsiString& ext);
AnsiString IncludeTrailingBackslash(const AnsiString& path);
AnsiString ExcludeTrailingBackslash(const AnsiString& path);

// ---- File system (Windows paths, through the Win32 file functions) -------------------------------

bool FileExists(const AnsiString& name);  // an existing file, not a folder
bool DirectoryExists(const AnsiString& name);
bool CreateDir(const AnsiString& dir);
// Creates dir and every missing parent; true when dir exists afterwards (false for an empty name).
bool ForceDirectories(const AnsiString& dir);
bool DeleteFile(const AnsiString& name);
bool RenameFile(const AnsiString& from, const AnsiString& to);

// ---- Secrets -------------------------------------------------------------------------------------

// Overwrites size bytes with zeros in a way the compiler keeps (for buffers that held a secret).
void SecureZero(void* data, size_t size);
// Overwrites the text's buffer, then empties it (the buffer stays the text's).
void WipeText(AnsiString& text);
