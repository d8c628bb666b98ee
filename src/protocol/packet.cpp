// SPDX-License-Identifier: Apache-2.0
#include "protocol/packet.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "foundation/md5.h"
#include "foundation/sha1.h"
#include "foundation/twofish.h"
#include "foundation/wipe.h"

namespace {

constexpr int kBlock = 16;

}  // namespace

CipherKey::CipherKey(const String& keyText) {
  THash_SHA sha;
  // GetHash(nullptr, ...) means "the last digest": an empty key text must
  // still be hashed as no data.
  const char* bytes = keyText.Length() > 0 ? keyText.Data() : "";
  unsigned char digest[20];
  std::memcpy(digest, sha.GetHash(bytes, keyText.Length()), sizeof digest);
  Twofish_prepare_key(digest, sizeof digest, &key_);
  Wipe(digest, sizeof digest);
  std::memset(start_, 0xFF, sizeof start_);
  Twofish_encrypt(&key_, start_, start_);
}

CipherKey::~CipherKey() {
  Wipe(&key_, sizeof key_);
  Wipe(start_, sizeof start_);
}

// CFB-8: byte i is XORed with the first byte of E(S_i), where S_i is the
// sixteen bytes ending just before cipher byte i of the start register
// followed by the cipher text.
void CipherKey::Cfb8(const unsigned char* in, unsigned char* out, int n, bool decipher) const {
  unsigned char reg[kBlock];
  std::memcpy(reg, start_, kBlock);
  if (decipher) {
    Twofish_cfb8_decrypt(&key_, reg, in, out, static_cast<size_t>(n));
  } else {
    Twofish_cfb8_encrypt(&key_, reg, in, out, static_cast<size_t>(n));
  }
  Wipe(reg, sizeof reg);
}

void CipherKey::StartRegister(unsigned char reg[kBlock]) const {
  std::memcpy(reg, start_, kBlock);
}

void CipherKey::DecodePiece(const unsigned char* in, unsigned char* out, int n,
                            unsigned char reg[kBlock]) const {
  Twofish_cfb8_decrypt(&key_, reg, in, out, static_cast<size_t>(n));
}

String CipherKey::Run(const String& data, bool decipher) const {
  String out;
  const int n = data.Length();
  if (n == 0) return out;
  out.SetLength(n);
  Cfb8(reinterpret_cast<const unsigned char*>(data.Data()),
       reinterpret_cast<unsigned char*>(out.Data()), n, decipher);
  return out;
}

String CipherKey::Encode(const String& data, int digits) const {
  String cipher = Run(data, false);
  if (digits == 0 || cipher.Length() == 0) return cipher;
  String out = EncodeLength(cipher, digits);
  out += cipher;
  return out;
}

String CipherKey::Decode(const String& data) const {
  return Run(data, true);
}

namespace {

// Built into the agent; any fixed values of these lengths would serve.
constexpr char kSelfTestPhrase[] = "silent harbour";  // 14 characters
constexpr char kSelfTestBlock[kBlock] = "314159265358979";

}  // namespace

String EncodeLength(const String& text, int digits) {
  const uint32_t len = static_cast<uint32_t>(text.Length());
  assert(digits >= 0 && static_cast<unsigned>(digits) <= sizeof(len));
  char bytes[sizeof(len)];
  for (int i = 0; i < digits; ++i) bytes[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  String out;
  out.AddData(bytes, digits);
  return out;
}

int DecodeLength(const char* data, int digits) {
  assert(digits >= 0 && static_cast<unsigned>(digits) <= sizeof(int));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
  switch (digits) {
    case 1:
      return b[0];
    case 2:
      return b[0] | (b[1] << 8);
    case 4: {
      const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
      int32_t s;
      std::memcpy(&s, &v, sizeof s);
      return s;
    }
    default:
      return 0;
  }
}

String EncodeData(const String& data, const String& keyText, int digits) {
  if (data.Length() == 0) return String();
  return CipherKey(keyText).Encode(data, digits);
}

String DecodeData(const String& data, const String& keyText) {
  if (data.Length() == 0) return String();
  return CipherKey(keyText).Decode(data);
}

String EncodePswd(const String& password) {
  String out;
  if (password.Length() == 0) return out;
  MD5 ctx;
  MD5Open(&ctx);
  MD5Digest(&ctx, password.Data(), static_cast<unsigned>(password.Length()));
  unsigned char digest[16];
  MD5Close(&ctx, digest);
  out.AddData(reinterpret_cast<const char*>(digest), sizeof digest);
  return out;
}

int BasicEncryptionSelfTest() {
  THash_SHA sha;
  unsigned char digest[20];
  std::memcpy(digest, sha.GetHash(kSelfTestPhrase, sizeof kSelfTestPhrase - 1), sizeof digest);
  Twofish_key key;
  Twofish_prepare_key(digest, sizeof digest, &key);
  unsigned char block[kBlock];
  std::memcpy(block, kSelfTestBlock, kBlock);
  Twofish_encrypt(&key, block, block);
  Twofish_decrypt(&key, block, block);
  return std::memcmp(block, kSelfTestBlock, kBlock) == 0 ? 1 : 0;
}

int PayloadEncryptionSelfTest() {
  const String text(kSelfTestBlock);  // the 15 digits, without the zero byte
  const String phrase(kSelfTestPhrase);
  return DecodeData(EncodeData(text, phrase, 0), phrase) == text ? 1 : 0;
}
