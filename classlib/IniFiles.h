// TIniFile: key/value INI files with Windows profile semantics, read and written through the Win32
// file functions on Windows paths.
#pragma once

#include "classlib/Classes.h"

// "Unable to write to <path>".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// Every call reads the file afresh; every write rewrites it at once. Section and key names are
// matched ignoring case (the first section and the first key of a name count); names and values are
// trimmed of blanks, a value enclosed in a pair of equal quotes loses them, and at most 2047 bytes of
// a value are read. A missing file or key reads as the default; writing creates the file (not its
// folder) and replaces a key's line in place, keeping every other line. Line breaks in a written
// value become blanks, so that a value can never add lines to the file.
class TIniFile : public TObject {
 public:
  explicit TIniFile(const AnsiString& fileName) : fileName_(fileName) {}

  ReadOnlyProperty<TIniFile, AnsiString> FileName{this, &TIniFile::GetFileName};

  AnsiString ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& fallback) const;
  // Decimal, or hexadecimal after "0x" or "$" (StrToInt's rules); any other text reads as fallback.
  int ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const;
  // True when the integer value is not 0.
  bool ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const;

  // Raise EIniFileException when the file cannot be written.
  void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
  void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);  // decimal
  void WriteBool(const AnsiString& section, const AnsiString& ident, bool value);    // "1" or "0"

  // Section names in file order (each name once).
  void ReadSections(TStrings* strings) const;
  // The key names of a section, in file order.
  void ReadSection(const AnsiString& section, TStrings* strings) const;
  // One "key=value" line per key line of the section, in file order, each with its own value.
  void ReadSectionValues(const AnsiString& section, TStrings* strings) const;

  // Removes every header of that name with all its lines; nothing when there is none.
  void EraseSection(const AnsiString& section);
  void DeleteKey(const AnsiString& section, const AnsiString& ident);

  // True when the section holds at least one key.
  bool SectionExists(const AnsiString& section) const;
  bool ValueExists(const AnsiString& section, const AnsiString& ident) const;

  // Writes are immediate; kept for the class library's interface.
  void UpdateFile() {}

 private:
  AnsiString GetFileName() const { return fileName_; }

  AnsiString fileName_;
};

// An INI text held in memory, read with TIniFile's rules; nothing is read from or written to a file.
class TMemIniFile : public TObject {
 public:
  // The text's lines (replacing the ones it held).
  void SetStrings(const TStrings* lines);
  AnsiString ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& fallback) const;

 private:
  AnsiString text_;
};
