// The DES component on nettle's DES, with the padding and the text form of its stored texts.
#include "classlib/DES.h"

#include <nettle/des.h>

#include <cstring>

namespace {

constexpr size_t BlockSize = DES_BLOCK_SIZE;
static_assert(BlockSize == 8 && DES_KEY_SIZE == 8);

const char Alphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof Alphabet == 64 + 1);

int AlphabetIndex(char c) {
  const char* at = c ? std::strchr(Alphabet, c) : nullptr;
  return at ? int(at - Alphabet) : -1;
}

// Holds a nettle key schedule and wipes it when done, since it is as good as the key.
class Schedule {
 public:
  explicit Schedule(const uint8_t key[8]) {
    // A weak key still gives a usable schedule; the stored texts were made with whatever key the
    // installation has, so it is not refused here.
    des_set_key(&ctx_, key);
  }
  ~Schedule() { SecureZero(&ctx_, sizeof ctx_); }
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;
  const des_ctx* get() const { return &ctx_; }

 private:
  des_ctx ctx_;
};

uint8_t* Bytes(AnsiString& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

TDES::TDES(TComponent* owner) : TComponent(owner) {}

TDES::~TDES() { SecureZero(key_, sizeof key_); }

void TDES::InitialiseString(const AnsiString& keyString) {
  SecureZero(key_, sizeof key_);
  for (size_t i = 0; i < keyString.size(); ++i) key_[i % sizeof key_] = uint8_t(keyString[i]);
}

AnsiString TDES::EncString(const AnsiString& plain) const {
  if (plain.empty()) return AnsiString();
  size_t pad = BlockSize - plain.size() % BlockSize;
  AnsiString block(plain);
  block.append(pad, char(pad));
  Schedule schedule(key_);
  AnsiString cipher(block.size(), '\0');
  des_encrypt(schedule.get(), block.size(), Bytes(cipher), Bytes(block));
  WipeText(block);
  if (stringMode_ == smNormal) return cipher;
  return DesTextEncode(cipher);
}

AnsiString TDES::DecString(const AnsiString& input) const {
  if (input.empty()) return AnsiString();
  AnsiString cipher = stringMode_ == smEncode ? DesTextDecode(input) : input;
  if (cipher.size() < BlockSize) throw EDESError("DES: Input not valid - too short");
  if (cipher.size() % BlockSize) throw EDESError("DES: Input not valid - not a whole number of blocks");
  Schedule schedule(key_);
  AnsiString plain(cipher.size(), '\0');
  des_decrypt(schedule.get(), cipher.size(), Bytes(plain), Bytes(cipher));
  size_t pad = uint8_t(plain.back());
  size_t drop = pad >= 1 && pad <= BlockSize ? pad : 1;
  // Shrinking keeps the bytes beyond the new end in the buffer: wipe them first.
  SecureZero(Bytes(plain) + plain.size() - drop, drop);
  plain.resize(plain.size() - drop);
  return plain;
}

AnsiString DesTextEncode(const AnsiString& bytes) {
  AnsiString text;
  text.reserve((bytes.size() * 8 + 5) / 6);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += Alphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) text += Alphabet[(bits << (6 - count)) & 0x3F];
  return text;
}

AnsiString DesTextDecode(const AnsiString& text) {
  AnsiString bytes;
  bytes.reserve(text.size() * 6 / 8);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = AlphabetIndex(c);
    if (v < 0) throw EDESError("DES: Error converting from Base64 - invalid character");
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += char((bits >> count) & 0xFF);
    }
  }
  // The bits left over (fewer than 8) are the zero fill of the last group, or a single last
  // character that gives no byte.
  return bytes;
}
