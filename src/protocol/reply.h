// SPDX-License-Identifier: Apache-2.0
// OXAReply: the reply to one request, then its enciphered packet.
// Belongs to one session thread.
#ifndef OXA_PROTOCOL_REPLY_H_
#define OXA_PROTOCOL_REPLY_H_

#include <ctime>
#include <memory>

#include "foundation/ostring.h"
#include "protocol/packet.h"

class OXAReply : public String {
 public:
  OXAReply() = default;
  OXAReply& operator=(const String& s) {
    String::operator=(s);
    return *this;
  }
  OXAReply& operator=(const char* s) {
    String::operator=(s);
    return *this;
  }

  // Text becomes `text` + LF (empty, without LF, for null); key as given.
  void InitPacket(const char* text, const String& key);
  // The same, enciphering with cipher. REQUIRES: cipher was made from key.
  void InitPacket(const char* text, const String& key, std::shared_ptr<const CipherKey> cipher);
  // Replaces everything with code + LF; returns the reply for appending.
  String& SetResult(const char* code);
  // Appends a LF unless the text is empty or already ends with one.
  void CommandSeparatorCheck();
  void AddStringParam(const String& value, int encode);
  void AddStringParam(const char* value, int encode);
  void AddBoolParam(int value);
  void AddIntParam(int value);
  void AddIntParam(double value);       // "%6.0f"
  void AddRealParam(double value);      // "%6.4f"
  void AddTimeParam(const long& time);  // local time, DDMMYYYYhhmmss
  void AddTimeParam(const tm& t);
  // printf into at most 2047 characters; longer or failed output adds nothing.
  void AddVarParams(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the end mark and replaces the text with the reply packet.
  void FinalizePacket();
  const String& KeyText() const { return key_; }

 private:
  String key_;
  std::shared_ptr<const CipherKey> cipher_;  // key_ prepared; null: prepared when needed
};

#endif  // OXA_PROTOCOL_REPLY_H_
