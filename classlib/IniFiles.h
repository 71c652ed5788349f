// TIniFile and TMemIniFile: key/value INI files with Windows profile semantics, read and written
// through the Win32 file functions on Windows paths.
#pragma once

#include <memory>

#include "classlib/Classes.h"

// "Unable to write to <path>".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class IniDocument;

// The reads both kinds of INI file answer alike. Section and key names are matched ignoring case
// (the first section and the first key of a name count); names and values are trimmed of blanks, a
// value enclosed in a pair of equal quotes loses them, and at most 2047 bytes of a value are read.
// A missing file or key reads as the default. Each lookup costs the same however long the file is.
class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(const AnsiString& fileName) : fileName_(fileName) {}

  ReadOnlyProperty<TCustomIniFile, AnsiString> FileName{this, &TCustomIniFile::GetFileName};

  AnsiString ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& fallback) const;
  // Decimal, or hexadecimal after "0x" or "$" (StrToInt's rules); any other text reads as fallback.
  int ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const;
  // True when the integer value is not 0.
  bool ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const;

  // Section names in file order (each name once).
  void ReadSections(TStrings* strings) const;
  // The key names of a section, in file order.
  void ReadSection(const AnsiString& section, TStrings* strings) const;
  // One "key=value" line per key line of the section, in file order, each with its own value.
  void ReadSectionValues(const AnsiString& section, TStrings* strings) const;

  // True when the section holds at least one key.
  bool SectionExists(const AnsiString& section) const;
  bool ValueExists(const AnsiString& section, const AnsiString& ident) const;

 protected:
  // The file's lines as a read sees them.
  virtual std::shared_ptr<const IniDocument> Document() const = 0;

 private:
  AnsiString GetFileName() const { return fileName_; }

  AnsiString fileName_;
};

// Every call reads the file afresh; every write rewrites it at once. Writing creates the file (not
// its folder) and replaces a key's line in place, keeping every other line. Line breaks in a
// written value become blanks, so that a value can never add lines to the file.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const AnsiString& fileName) : TCustomIniFile(fileName) {}

  // Raise EIniFileException when the file cannot be written.
  void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
  void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);  // decimal
  void WriteBool(const AnsiString& section, const AnsiString& ident, bool value);    // "1" or "0"

  // Removes every header of that name with all its lines; nothing when there is none.
  void EraseSection(const AnsiString& section);
  void DeleteKey(const AnsiString& section, const AnsiString& ident);

  // Writes are immediate; kept for the class library's interface.
  void UpdateFile() {}

 protected:
  std::shared_ptr<const IniDocument> Document() const override;
};

// The file read and parsed once, when the object is made; every read answers from that copy, so a
// reader that takes many keys reads the file once. The reads only.
class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(const AnsiString& fileName);

  // Replaces the copy by these lines, as if the file held them.
  void SetStrings(const TStrings* lines);

 protected:
  std::shared_ptr<const IniDocument> Document() const override { return document_; }

 private:
  std::shared_ptr<const IniDocument> document_;
};
