// TInEXE: a file carried inside the program, written out to a file on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "classlib/Classes.h"

// "The carried file is damaged".
class EInEXEError : public Exception {
 public:
  using Exception::Exception;
};

// The carried form of a file is its length (32 bits, little-endian) followed by a zlib stream of
// its bytes; Pack makes that form (stored blocks), the component unpacks it when it writes.
class TInEXE : public TComponent {
 public:
  explicit TInEXE(TComponent* owner) : TComponent(owner) {}

  // Takes (copies) the carried form of the file.
  void SetPackedData(const uint8_t* data, size_t size);
  // The extension of the extracted file, with its dot (".ini").
  Property<TInEXE, AnsiString> FileExt{this, &TInEXE::GetFileExt, &TInEXE::SetFileExt};

  // The file's bytes; raises EInEXEError when the carried form is damaged.
  std::string Contents() const;
  // Writes the file to a Windows path; EFCreateError when it cannot be created.
  void SaveToFile(const AnsiString& path) const;
  // Writes the file under a new name in the temporary folder (GetTempPathA) and returns its path.
  AnsiString Extract();
  // The path that Extract wrote, or empty when there is none or that file no longer exists.
  AnsiString GetFileName() const;

  static std::string Pack(const std::string& contents);

 private:
  AnsiString GetFileExt() const { return fileExt_; }
  void SetFileExt(AnsiString v) { fileExt_ = std::move(v); }

  std::string packed_;
  AnsiString fileExt_ = ".tmp";
  AnsiString extracted_;
};
