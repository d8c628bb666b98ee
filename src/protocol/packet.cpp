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

// The Twofish key of a key text, and the CFB-8 shift register preset with
// the enciphered all-ones block.
struct CipherState {
  explicit CipherState(const String& keyText) {
    THash_SHA sha;
    // GetHash(nullptr, ...) means "the last digest": an empty key text must
    // still be hashed as no data.
    const char* bytes = keyText.Length() > 0 ? keyText.Data() : "";
    unsigned char digest[20];
    std::memcpy(digest, sha.GetHash(bytes, keyText.Length()), sizeof digest);
    Twofish_prepare_key(digest, sizeof digest, &key);
    Wipe(digest, sizeof digest);
    std::memset(reg, 0xFF, sizeof reg);
    Twofish_encrypt(&key, reg, reg);
  }
  ~CipherState() {
    Wipe(&key, sizeof key);
    Wipe(reg, sizeof reg);
  }
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // One CFB-8 step: returns in ^ E(S)[0] and shifts the cipher byte into S.
  unsigned char Step(unsigned char in, bool decipher) {
    unsigned char out_block[kBlock];
    Twofish_encrypt(&key, reg, out_block);
    const unsigned char out = in ^ out_block[0];
    std::memmove(reg, reg + 1, kBlock - 1);
    reg[kBlock - 1] = decipher ? in : out;
    return out;
  }

  Twofish_key key;
  unsigned char reg[kBlock];
};

String Cfb8(const String& data, const String& keyText, bool decipher) {
  String out;
  const int n = data.Length();
  if (n == 0) return out;
  CipherState state(keyText);
  out.SetLength(n);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.Data());
  unsigned char* dst = reinterpret_cast<unsigned char*>(out.Data());
  for (int i = 0; i < n; ++i) dst[i] = state.Step(in[i], decipher);
  return out;
}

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
  String cipher = Cfb8(data, keyText, false);
  if (digits == 0 || cipher.Length() == 0) return cipher;
  String out = EncodeLength(cipher, digits);
  out += cipher;
  return out;
}

String DecodeData(const String& data, const String& keyText) {
  return Cfb8(data, keyText, true);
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
