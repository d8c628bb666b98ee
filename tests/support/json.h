// SPDX-License-Identifier: Apache-2.0
// A small, strict JSON reader for checking what oxaq prints: objects,
// arrays, strings (with \u escapes), numbers, true, false and null.
#ifndef OXA_TESTS_SUPPORT_JSON_H_
#define OXA_TESTS_SUPPORT_JSON_H_

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Turns text into a tree of values by recursive descent, for a test to look into.
// JsonReader::Parse makes a reader for one call; Value looks at the next character and hands over
// to Str, Word or Num, or calls itself for nested values, and each moves the shared position at_
// past what it took. A false return ends the whole parse and may leave the output partly filled.
// In a finished Json, kind says which of the other fields hold the value.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // An absent key yields one shared Null value, so lookups can be chained through missing objects;
  // Has tells an absent key from a member that is null.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
};

class JsonReader {
 public:
  // true when text is exactly one JSON value, blanks around it allowed.
  static bool Parse(const std::string& text, Json& out) {
    JsonReader r(text);
    r.Blank();
    if (!r.Value(out, 0)) return false;
    r.Blank();
    // Leftover text is refused here: in "truex", Word takes "true" and the x remains.
    return r.at_ == text.size();
  }

 private:
  explicit JsonReader(const std::string& text) : s_(text) {}

  void Blank() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Eat(char c) {
    Blank();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  // Appends cp as UTF-8, six bits to each trailing byte: 0xE9 becomes 0xC3 0xA9.
  static void Utf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Str(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    ++at_;
    while (at_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      // A raw control character, such as a line feed, must be written as an escape.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          char* end = nullptr;
          const std::string hex = s_.substr(at_, 4);
          const unsigned cp = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
          // The conversion must reach the fourth character: "12G4" stops at the G and fails.
          if (end != hex.c_str() + 4) return false;
          at_ += 4;
          Utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Num(Json& out) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    // Needs a digit, and allows a leading zero only alone: "-" and "01" fail, "0.5" passes.
    if (at_ == digits || (s_[digits] == '0' && at_ - digits > 1)) return false;
    if (at_ < s_.size() && s_[at_] == '.') {
      const size_t frac = ++at_;
      while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
      // At least one digit must follow the point, so "1." fails.
      if (at_ == frac) return false;
    }
    out.kind = Json::Number;
    out.text = s_.substr(start, at_ - start);
    out.number = std::strtod(out.text.c_str(), nullptr);
    return true;
  }
  bool Value(Json& out, int depth) {
    // Bounds the recursion: the outermost value has depth 0, so 33 nested arrays pass and a value
    // inside the innermost fails.
    if (depth > 32) return false;
    Blank();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      out.kind = Json::Object;
      if (Eat('}')) return true;
      do {
        Blank();
        std::string key;
        if (!Str(key) || !Eat(':')) return false;
        Json v;
        if (!Value(v, depth + 1)) return false;
        if (!out.members.emplace(key, v).second) return false;  // duplicate key
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++at_;
      out.kind = Json::Array;
      if (Eat(']')) return true;
      // After a comma another value must follow, so "[1,]" fails when Num meets the bracket.
      do {
        Json v;
        if (!Value(v, depth + 1)) return false;
        out.items.push_back(v);
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') {
      out.kind = Json::String;
      return Str(out.text);
    }
    if (Word("true")) {
      out.kind = Json::Bool;
      out.boolean = true;
      return true;
    }
    if (Word("false")) {
      out.kind = Json::Bool;
      return true;
    }
    if (Word("null")) return true;
    return Num(out);
  }

  // Refers to the caller's text, which must outlive the reader; Parse keeps its reader only for
  // the call.
  const std::string& s_;
  size_t at_ = 0;
};

#endif  // OXA_TESTS_SUPPORT_JSON_H_
