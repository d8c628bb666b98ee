// SPDX-License-Identifier: Apache-2.0
// oxaEncodeStrings / oxaDecodeStrings on any bytes. Decoding never lengthens
// a text, and encoding then decoding gives back any text without a "%0".
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/ostring.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  String text;
  text.AddData(reinterpret_cast<const char*>(data), static_cast<int>(size));

  const String decoded = oxaDecodeStrings(text);
  Check(decoded.Length() <= text.Length(), "decoding lengthened the text");
  const String encoded = oxaEncodeStrings(text);
  Check(encoded.Pos('\n') == 0 && encoded.Pos('\r') == 0, "encoding left a line break");
  Check(encoded.Length() >= text.Length(), "encoding shortened the text");
  if (text.Pos("%0") == 0) {
    Check(oxaDecodeStrings(encoded) == text, "decode(encode(x)) != x");
  }

  // The length-taking forms on a buffer that is not NUL-terminated.
  if (size > 0) {
    char* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, data, size);
    const int n = static_cast<int>(size);
    const String d2 = oxaDecodeStrings(copy, n);
    const String e2 = oxaEncodeStrings(copy, n);
    Check(d2 == decoded, "the two decoding forms disagree");
    Check(e2 == encoded, "the two encoding forms disagree");
    std::free(copy);
  }
  return 0;
}
