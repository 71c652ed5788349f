// TDES: the cipher against known answers and nettle as the oracle, the key string, the padding,
// the text form's worked values, and reading stored texts that are damaged.
#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/des.h>

#include <random>
#include <string>

#include "classlib/DES.h"

namespace {

// The stored text form computed independently: the key from the key string, PKCS #5 padding,
// nettle's DES on every block, nettle's standard Base64 mapped to the alphabet, no '=' padding.
std::string OracleStoredText(const std::string& keyString, const std::string& plain) {
  if (plain.empty()) return "";
  uint8_t key[8] = {};
  for (size_t i = 0; i < keyString.size(); ++i) key[i % 8] = uint8_t(keyString[i]);
  std::string padded = plain + std::string(8 - plain.size() % 8, char(8 - plain.size() % 8));
  des_ctx ctx;
  des_set_key(&ctx, key);
  std::string cipher(padded.size(), '\0');
  for (size_t i = 0; i < padded.size(); i += 8)
    des_encrypt(&ctx, 8, reinterpret_cast<uint8_t*>(&cipher[i]), reinterpret_cast<const uint8_t*>(&padded[i]));
  std::string base64(BASE64_ENCODE_RAW_LENGTH(cipher.size()), '\0');
  base64_encode_raw(base64.data(), cipher.size(), reinterpret_cast<const uint8_t*>(cipher.data()));
  const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string ours = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (char c : base64)
    if (c != '=') text += ours[standard.find(c)];
  return text;
}

TDES* Cipher(const std::string& keyString, TDESStringMode mode) {
  auto* des = new TDES(nullptr);
  des->CipherMode = cmECB;
  des->StringMode = mode;
  des->InitialiseString(keyString);
  return des;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

TEST(DESText, WorkedValues) {
  EXPECT_EQ(DesTextEncode("abc"), "MK7X");
  EXPECT_EQ(DesTextEncode("ab"), "MK6");
  EXPECT_EQ(DesTextEncode("a"), "ME");
  EXPECT_EQ(DesTextEncode(""), "");
  EXPECT_EQ(DesTextEncode(std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f", 12) +
                          "A\x14\x93QU\x97" "a\x96\x9bq\xd7\x9f\x82\x18\xa3\x92Y\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3"
                          "\xd3]\xb7\xe3\x9e\xbb\xf3\xdf\xbf"),
            "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
      << "every character at its value";
  EXPECT_EQ(DesTextDecode("MK7X"), "abc");
  EXPECT_EQ(DesTextDecode("MK6"), "ab");
  EXPECT_EQ(DesTextDecode("ME"), "a");
  EXPECT_EQ(DesTextDecode("M"), "") << "a single last character gives nothing";
  EXPECT_EQ(DesTextDecode("MK7XM"), "abc");
}

TEST(DESCipher, KnownAnswerOfTheStandard) {
  // FIPS 46 worked example: key 133457799BBCDFF1, plain 0123456789ABCDEF.
  std::unique_ptr<TDES> des(Cipher("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", smNormal));
  std::string cipher = des->EncString("\x01\x23\x45\x67\x89\xAB\xCD\xEF");
  ASSERT_EQ(cipher.size(), 16u) << "eight bytes get a whole block of padding";
  EXPECT_EQ(Hex(cipher.substr(0, 8)), "85E813540F0AB405");
  EXPECT_EQ(des->DecString(cipher), "\x01\x23\x45\x67\x89\xAB\xCD\xEF");
}

struct StoredCase {
  const char* name;
  std::string keyString;
  std::string plain;
  size_t textLength;
};

class DESStoredForm : public testing::TestWithParam<StoredCase> {};

TEST_P(DESStoredForm, MatchesTheOracleAndReadsBack) {
  const StoredCase& c = GetParam();
  std::unique_ptr<TDES> des(Cipher(c.keyString, smEncode));
  std::string text = des->EncString(c.plain);
  EXPECT_EQ(text, OracleStoredText(c.keyString, c.plain));
  EXPECT_EQ(text.size(), c.textLength);
  EXPECT_EQ(des->DecString(text), c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DESStoredForm,
    testing::Values(StoredCase{"empty", "MorvidQQJJ", "", 0}, StoredCase{"one_character", "MorvidQQJJ", "7", 11},
                    StoredCase{"four_characters", "MorvidQQJJ", "Ab3z", 11},
                    StoredCase{"seven_bytes", "MorvidQQJJ", "1234567", 11},
                    StoredCase{"one_block_gets_a_padding_block", "MorvidQQJJ", "12345678", 22},
                    StoredCase{"two_blocks", "MorvidQQJJ", "0123456789abcdef", 32},
                    StoredCase{"bytes_above_127", "MorvidQQJJ", "\xA4\xA4\xFF\x01", 11},
                    StoredCase{"short_key", "k", "pass", 11}, StoredCase{"empty_key", "", "pass", 11},
                    StoredCase{"long_key_wraps_twice", "abcdefghijklmnopqrs", "pass", 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DESCipher, AgreesWithTheOracleOnRandomInputs) {
  std::mt19937 random(14);
  for (int round = 0; round < 200; ++round) {
    std::string key(random() % 12, '\0'), plain(random() % 25, '\0');
    for (char& c : key) c = char(random());
    for (char& c : plain) c = char(random());
    std::unique_ptr<TDES> des(Cipher(key, smEncode));
    std::string text = des->EncString(plain);
    ASSERT_EQ(text, OracleStoredText(key, plain)) << "round " << round;
    ASSERT_EQ(des->DecString(text), plain) << "round " << round;
  }
}

TEST(DESKey, LaterCharactersOverwriteAndParityBitsDoNotCount) {
  std::unique_ptr<TDES> des(Cipher("MorvidQQJJ", smEncode));
  std::unique_ptr<TDES> same(Cipher("JJrvidQQ", smEncode));
  std::unique_ptr<TDES> parity(Cipher("KKsvhdPP", smEncode));  // each byte's low bit flipped or kept
  std::unique_ptr<TDES> other(Cipher("MorvidQQ", smEncode));
  EXPECT_EQ(des->EncString("1234"), same->EncString("1234"));
  EXPECT_EQ(des->EncString("1234"), parity->EncString("1234"));
  EXPECT_NE(des->EncString("1234"), other->EncString("1234"));
  // Keying again replaces the whole key, also the bytes a shorter string does not reach.
  other->InitialiseString("JJ");
  std::unique_ptr<TDES> jj(Cipher("JJ", smEncode));
  EXPECT_EQ(other->EncString("1234"), jj->EncString("1234"));
}

struct DamagedCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads as plain
  std::string plain;
};

class DESDamaged : public testing::TestWithParam<DamagedCase> {};

// Stored texts made by the oracle under the default key, then altered.
TEST_P(DESDamaged, IsRefusedOrReadAsTheRulesSay) {
  const DamagedCase& c = GetParam();
  std::unique_ptr<TDES> des(Cipher("MorvidQQJJ", smEncode));
  if (!c.error) {
    EXPECT_EQ(des->DecString(c.text), c.plain);
    return;
  }
  try {
    des->DecString(c.text);
    ADD_FAILURE() << "no error";
  } catch (const EDESError& e) {
    EXPECT_EQ(e.Message, c.error);
  }
}

const std::string Pass = OracleStoredText("MorvidQQJJ", "Ab3z");
const std::string TwoBlocks = OracleStoredText("MorvidQQJJ", "12345678");
const std::string ThreeBlocks = OracleStoredText("MorvidQQJJ", "0123456789abcdef");

// A block whose last byte is not a padding value: only that byte is removed.
std::string UnpaddedBlock() {
  std::unique_ptr<TDES> raw(Cipher("MorvidQQJJ", smNormal));
  std::string cipher = raw->EncString("12345678").substr(0, 8);
  return DesTextEncode(cipher);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DESDamaged,
    testing::Values(
        DamagedCase{"invalid_character", Pass.substr(0, 10) + "=", "DES: Error converting from Base64 - invalid character", ""},
        DamagedCase{"slash", "/" + Pass.substr(1), "DES: Error converting from Base64 - invalid character", ""},
        DamagedCase{"blank", Pass + " ", "DES: Error converting from Base64 - invalid character", ""},
        DamagedCase{"seven_bytes", Pass.substr(0, 10), "DES: Input not valid - too short", ""},
        DamagedCase{"one_character", "M", "DES: Input not valid - too short", ""},
        DamagedCase{"nine_bytes", Pass + "A", "DES: Input not valid - not a whole number of blocks", ""},
        DamagedCase{"nine_bytes_and_a_single_character", Pass + "AA",
                    "DES: Input not valid - not a whole number of blocks", ""},
        DamagedCase{"fifteen_bytes", TwoBlocks.substr(0, 20), "DES: Input not valid - not a whole number of blocks", ""},
        DamagedCase{"three_blocks_and_a_single_character", ThreeBlocks + "z", nullptr, "0123456789abcdef"},
        DamagedCase{"last_byte_no_padding_value", UnpaddedBlock(), nullptr, "1234567"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
