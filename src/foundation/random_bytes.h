// SPDX-License-Identifier: Apache-2.0
// Bytes from the system's random source, for session keys and salts.
#ifndef OXA_FOUNDATION_RANDOM_BYTES_H_
#define OXA_FOUNDATION_RANDOM_BYTES_H_

// Fills buf with len bytes from /dev/urandom. 0 when the device is missing or
// runs dry, and buf may then be partly filled. Thread-safe.
[[nodiscard]] int RandomBytes(unsigned char* buf, int len);

#endif  // OXA_FOUNDATION_RANDOM_BYTES_H_
