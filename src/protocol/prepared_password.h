// SPDX-License-Identifier: Apache-2.0
// The work on the password that no request changes: its proof and the key
// schedule of its cipher key, prepared once per password.
#ifndef OXA_PROTOCOL_PREPARED_PASSWORD_H_
#define OXA_PROTOCOL_PREPARED_PASSWORD_H_

#include <memory>

#include "foundation/ostring.h"
#include "protocol/packet.h"

// Immutable once made; threads may share one instance.
// REQUIRES: Twofish_initialise() has run.
class PreparedPassword {
 public:
  explicit PreparedPassword(const String& password);
  PreparedPassword(const PreparedPassword&) = delete;
  PreparedPassword& operator=(const PreparedPassword&) = delete;

  const String& password() const { return password_; }
  // EncodePswd(password): what a request must carry to prove it.
  const String& proof() const { return proof_; }
  // The key that enciphers the session keys.
  const CipherKey& cipher() const { return cipher_; }

 private:
  const String password_;
  const String proof_;
  const CipherKey cipher_;
};

// The password setting in force, prepared. The preparation is made again
// only when a request finds the password changed (a load, "SetSettings").
// Thread-safe.
std::shared_ptr<const PreparedPassword> CurrentPassword();

#endif  // OXA_PROTOCOL_PREPARED_PASSWORD_H_
