// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/reply_json.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

std::string Std(const String& s) {
  // Copies by length, so zero bytes inside the text survive.
  return s.Length() > 0 ? std::string(s.Data(), static_cast<size_t>(s.Length())) : std::string();
}

std::string Decoded(const std::string& text) {
  return Std(oxaDecodeStrings(text.data(), static_cast<int>(text.size())));
}

std::string Trimmed(const std::string& text) {
  // Every byte up to the space counts as blank, control characters included. The unsigned casts
  // keep bytes from 0x80 up, negative where char is signed, from being trimmed as well.
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  // The smallest code point that needs n bytes. It exposes overlong forms: C1 81 decodes to 0x41,
  // which is below 0x80 and is refused.
  unsigned min = 0;
  unsigned cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Surrogates and values beyond the Unicode range are no characters, even when their bytes are
  // well formed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON number as the agent wrote it, or an empty string.
std::string Number(const std::string& text) {
  // The text is checked but not converted, so a long number keeps all its digits. Only surrounding
  // blanks are lost.
  const std::string t = Trimmed(text);
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const size_t digits = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // At least one digit must come before the point: "-" and ".5" are refused.
  if (i == digits) return "";
  // JSON has no leading zeros.
  if (t[digits] == '0' && i - digits > 1) return "";
  if (i < t.size() && t[i] == '.') {
    const size_t frac = ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == frac) return "";
  }
  // Anything left over, such as the exponent of "1e5", makes the text no number here.
  return i == t.size() ? t : "";
}

// DDMMYYYYhhmmss as YYYY-MM-DDThh:mm:ss; an empty string for other text.
std::string Time(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.size() != 14) return "";
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  }
  // Reorders day, month, year into year, month, day. Only the length and the digits were checked,
  // so a month of 99 passes through unchanged.
  return t.substr(4, 4) + "-" + t.substr(2, 2) + "-" + t.substr(0, 2) + "T" + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

std::string ListItems(const std::string& text) {
  const std::string decoded = Decoded(text);
  std::string out = "[";
  size_t start = 0;
  bool first = true;
  // Runs once more when start equals the size, then ends because start becomes size + 1. Empty
  // pieces are dropped, which also makes CR LF act as one separator: "a\r\n\r\nb" gives ["a","b"].
  while (start <= decoded.size()) {
    size_t end = decoded.find_first_of("\r\n", start);
    if (end == std::string::npos) end = decoded.size();
    if (end > start) {
      if (!first) out += ",";
      out += JsonString(decoded.substr(start, end - start));
      first = false;
    }
    start = end + 1;
  }
  return out + "]";
}

std::string Value(FieldKind kind, const std::string& text, bool show_secrets) {
  switch (kind) {
    case FieldKind::Number:
    case FieldKind::Real: {
      const std::string n = Number(text);
      // Text that is no JSON number is kept as a string, so an unexpected reply still gives valid
      // JSON and loses nothing.
      return n.empty() ? JsonString(text) : n;
    }
    case FieldKind::Flag:
      // Compared without trimming: " 1" stays a string.
      if (text == "1") return "true";
      if (text == "0") return "false";
      return JsonString(text);
    case FieldKind::Time: {
      const std::string t = Time(text);
      return JsonString(t.empty() ? text : t);
    }
    case FieldKind::Encoded:
      return JsonString(Decoded(text));
    case FieldKind::List:
      return ListItems(text);
    case FieldKind::Secret:
      // The mask has a fixed length, so it does not tell how long the secret is or whether it is
      // empty.
      return JsonString(show_secrets ? text : "********");
    case FieldKind::Text:
      break;
  }
  return JsonString(text);
}

// Keys are unique: a second value under a key already taken is refused.
class Object {
 public:
  // key is raw text and is quoted here, while json must already be valid JSON. On false the object
  // is unchanged, and the caller decides what becomes of the value.
  bool Add(const std::string& key, const std::string& json) {
    // Compared as written: two names may differ only in bytes that are no UTF-8.
    const std::string written = JsonString(key);
    if (!keys_.insert(written).second) return false;
    // The first Add opens the brace, which is why Close has to supply both braces for an object
    // without keys.
    text_ += text_.empty() ? "{" : ",";
    text_ += written + ":" + json;
    return true;
  }
  std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
  std::set<std::string> keys_;
};

std::string Lines(const std::vector<std::string>& lines, size_t from) {
  std::string out = "[";
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += ",";
    // Lines are kept as received, without the decoding that Message applies.
    out += JsonString(lines[i]);
  }
  return out + "]";
}

std::string Message(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    // Each line is decoded on its own before the line feeds are put between them.
    text += Decoded(lines[i]);
  }
  return JsonString(text);
}

// Fields in order; returns the index of the first line left over.
size_t AddFields(Object& obj, const Items<FieldInfo>& fields, size_t count,
                 const std::vector<std::string>& lines, bool show_secrets) {
  size_t i = 0;
  // Stops at the shortest of the three limits, so a short reply leaves the later keys out instead
  // of giving them empty values.
  for (; i < count && i < fields.size && i < lines.size(); ++i) {
    obj.Add(fields.data[i].name, Value(fields.data[i].kind, lines[i], show_secrets));
  }
  return i;
}

void AddSettings(Object& obj, const CommandReference& ref, const std::vector<std::string>& lines,
                 bool show_secrets) {
  // Added last, under "extra". A setting of that name is therefore turned away in the loop: if it
  // took the key, the final Add would be refused and these lines lost.
  std::vector<std::string> extra;
  for (const std::string& line : lines) {
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      extra.push_back(line);
      continue;
    }
    const std::string name = line.substr(0, eq);
    FieldKind kind = FieldKind::Text;
    for (const FieldInfo& f : ref.fields) {
      if (name == f.name) kind = f.kind;
    }
    // A name sent twice, or one of the object's own keys, stays a plain line.
    if (name == "extra" || !obj.Add(name, Value(kind, line.substr(eq + 1), show_secrets))) {
      // The plain line would show the secret, so the mask has to be applied here too.
      extra.push_back(kind == FieldKind::Secret && !show_secrets ? name + "=********" : line);
    }
  }
  if (!extra.empty()) obj.Add("extra", Lines(extra, 0));
}

bool RequestFlag(const std::vector<std::string>& request, int position) {
  // Positions count from 1, and the bounds are tested before the index is used. A parameter that
  // was not sent counts as off.
  return position >= 1 && static_cast<size_t>(position) <= request.size() &&
         Trimmed(request[position - 1]) == "1";
}

void AddFileList(Object& obj, const CommandReference& ref, const std::vector<std::string>& request,
                 const std::vector<std::string>& lines) {
  constexpr size_t kHeader = 3;
  const size_t done = AddFields(obj, ref.fields, kHeader, lines, false);
  // Without all three header values, lines[2] may not exist and the entries cannot be read.
  if (done < kHeader) return;
  std::vector<const FieldInfo*> entry;
  for (size_t i = kHeader; i < ref.fields.size; ++i) {
    const FieldInfo& f = ref.fields.data[i];
    // The fields of an entry depend on the flags that were sent, so the layout is worked out from
    // the request.
    if (f.when_param == 0 || RequestFlag(request, f.when_param)) entry.push_back(&f);
  }
  const std::string per = Number(lines[2]);
  // The third header value must equal the number of fields expected per entry. Otherwise the lines
  // cannot be divided reliably and go to "extra" undivided.
  if (per != std::to_string(entry.size())) {
    obj.Add("extra", Lines(lines, kHeader));
    return;
  }
  std::string entries = "[";
  size_t i = kHeader;
  // Takes whole entries only. With 12 lines and 4 fields per entry, entries start at 3 and 7, i
  // ends at 11, and the last line goes to "extra".
  for (; i + entry.size() <= lines.size(); i += entry.size()) {
    Object e;
    for (size_t k = 0; k < entry.size(); ++k) {
      e.Add(entry[k]->name, Value(entry[k]->kind, lines[i + k], false));
    }
    if (entries.size() > 1) entries += ",";
    entries += e.Close();
  }
  obj.Add("entries", entries + "]");
  if (i < lines.size()) obj.Add("extra", Lines(lines, i));
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        // Written as the character itself, so that a key spelled with a real
        // U+FFFD and one with a byte replaced by it are seen as the same key.
        out += "\xEF\xBF\xBD";
        // Skips one byte only, so reading resumes right after it: the bytes E2 82 41 give two
        // replacement characters and then "A".
        ++i;
        continue;
      }
      out.append(text, i, n);
      i += n;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string ReplyToJson(const char* command, const CommandReference* ref,
                        const std::vector<std::string>& request, const Reply& reply,
                        bool show_secrets) {
  Object obj;
  // "command" and "code" go in before anything from the reply, so a setting with either name finds
  // the key taken and ends up in "extra".
  obj.Add("command", JsonString(command));
  const std::string code = Std(reply.code);
  const std::string number = Number(code);
  obj.Add("code", number.empty() ? JsonString(code) : number);
  std::vector<std::string> lines;
  for (const String& line : reply.lines) lines.push_back(Std(line));

  // Must come before the next test, which turns every code other than "200" into a message.
  // Secrets stay masked here whatever show_secrets says.
  if (ref != nullptr && code == "301" && ref->failure_fields.size > 0) {
    const size_t used = AddFields(obj, ref->failure_fields, ref->failure_fields.size, lines, false);
    if (used < lines.size()) obj.Add("extra", Lines(lines, used));
    return obj.Close();
  }
  if (ref == nullptr || code != "200" || ref->shape == ReplyShape::Message) {
    if (!lines.empty()) obj.Add("message", Message(lines));
    return obj.Close();
  }
  switch (ref->shape) {
    case ReplyShape::Fields: {
      const size_t used = AddFields(obj, ref->fields, ref->fields.size, lines, show_secrets);
      if (used < lines.size()) obj.Add("extra", Lines(lines, used));
      break;
    }
    case ReplyShape::Settings:
      AddSettings(obj, *ref, lines, show_secrets);
      break;
    case ReplyShape::FileList:
      AddFileList(obj, *ref, request, lines);
      break;
    // Already answered above; listed so that the switch names this shape too.
    case ReplyShape::Message:
      break;
  }
  return obj.Close();
}
