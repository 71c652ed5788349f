// TDES: DES (FIPS 46-3) in ECB mode with PKCS #5 padding, and the text form of its cipher bytes.
#pragma once

#include <cstdint>

#include "classlib/Classes.h"

// "DES: Error converting from Base64 - invalid character", "DES: Input not valid - too short" and
// "DES: Input not valid - not a whole number of blocks".
class EDESError : public Exception {
 public:
  using Exception::Exception;
};

enum TDESCipherMode { cmECB };
// smNormal: EncString gives and DecString takes the cipher bytes themselves; smEncode: their text.
enum TDESStringMode { smNormal, smEncode };

// The key is 8 bytes, set from a key string: its characters go to positions 0..7, 0..7, ... (later
// ones overwrite earlier ones); a string shorter than 8 leaves the rest 0. The low bit of each key
// byte is DES parity and has no effect. The key is wiped when the component goes.
class TDES : public TComponent {
 public:
  explicit TDES(TComponent* owner);
  ~TDES() override;

  Property<TDES, TDESCipherMode> CipherMode{this, &TDES::GetCipherMode, &TDES::SetCipherMode};
  Property<TDES, TDESStringMode> StringMode{this, &TDES::GetStringMode, &TDES::SetStringMode};

  void InitialiseString(const AnsiString& keyString);
  // The plain text padded with n bytes of value n (1..8, a whole block when it fills blocks) and
  // each 8-byte block encrypted alone; an empty plain text gives an empty result.
  AnsiString EncString(const AnsiString& plain) const;
  // The reverse: an empty input gives an empty result; fewer than 8 bytes or a length that is not a
  // whole number of blocks raises EDESError. When the last byte n is 1..8, n bytes are removed,
  // otherwise only the last byte. Buffers that held plain text are wiped before they are freed.
  AnsiString DecString(const AnsiString& input) const;

 private:
  TDESCipherMode GetCipherMode() const { return cipherMode_; }
  void SetCipherMode(TDESCipherMode v) { cipherMode_ = v; }
  TDESStringMode GetStringMode() const { return stringMode_; }
  void SetStringMode(TDESStringMode v) { stringMode_ = v; }

  uint8_t key_[8] = {};
  TDESCipherMode cipherMode_ = cmECB;
  TDESStringMode stringMode_ = smNormal;
};

// The text form of a byte string: its bits, most significant first, in groups of 6 (the last one
// filled with zero bits), each group v the character v of
// "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; no padding, no line breaks.
AnsiString DesTextEncode(const AnsiString& bytes);
// The reverse: 4 characters give 3 bytes, a last 2 give 1 and a last 3 give 2; a single last
// character gives nothing. A character outside the alphabet raises EDESError.
AnsiString DesTextDecode(const AnsiString& text);
