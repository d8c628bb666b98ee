// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/params.h"

#include <cctype>

namespace {

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// True, with name and value set, for a word of the form name=value.
bool SplitNamed(const std::string& word, std::string& name, std::string& value) {
  const size_t eq = word.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    if (!IsNameChar(word[i])) return false;
  }
  name = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

bool LooksLikeOption(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  const char next = word[1];
  return !(std::isdigit(static_cast<unsigned char>(next)) || next == '.');
}

struct Filled {
  std::string value;
  std::string by;  // the name, or "position N"
};

}  // namespace

std::string ParamNames(const CommandReference& ref) {
  std::string names;
  for (const ParamInfo& p : ref.params) {
    if (!names.empty()) names += ", ";
    names += p.name;
  }
  return names;
}

int BuildParams(const CommandReference* ref, const std::vector<std::string>& words,
                std::vector<std::string>& lines, std::string& reason) {
  lines.clear();
  std::map<int, Filled> filled;
  bool literal = false;
  int next = 1;
  const bool named = ref != nullptr && !ref->repeated;
  for (const std::string& word : words) {
    if (!literal && word == "--") {
      literal = true;
      continue;
    }
    if (!literal && LooksLikeOption(word)) {
      reason = "option " + word +
               " after the command: options go before the command, and a value that starts "
               "with - goes after --";
      return 0;
    }
    std::string name, value;
    int position = 0;
    std::string by;
    if (!literal && named && SplitNamed(word, name, value)) {
      const ParamInfo* p = FindParam(*ref, name.c_str());
      if (p == nullptr) {
        reason = std::string(ref->name) + " has no parameter '" + name + "'";
        reason +=
            ref->params.size == 0 ? "; it takes none" : "; its parameters are " + ParamNames(*ref);
        reason += " (a value holding = goes after --)";
        return 0;
      }
      position = p->position;
      by = name;
    } else {
      position = next++;
      value = word;
      by = "position " + std::to_string(position);
    }
    if (value.find('\n') != std::string::npos) {
      reason = by + " holds a line break: write it as %0D%0A";
      return 0;
    }
    auto [it, fresh] = filled.emplace(position, Filled{value, by});
    if (!fresh) {
      reason = "parameter line " + std::to_string(position) + " is given twice, as " +
               it->second.by + " and as " + by;
      return 0;
    }
  }

  int last = filled.empty() ? 0 : filled.rbegin()->first;
  if (ref != nullptr && !ref->repeated) {
    for (const ParamInfo& p : ref->params) {
      if (p.def != nullptr && p.position > last) last = p.position;
    }
  }
  for (int position = 1; position <= last; ++position) {
    auto it = filled.find(position);
    if (it != filled.end()) {
      lines.push_back(it->second.value);
      continue;
    }
    std::string def;
    if (ref != nullptr && !ref->repeated) {
      for (const ParamInfo& p : ref->params) {
        if (p.position == position && p.def != nullptr) {
          def = p.def;
          break;
        }
      }
    }
    lines.push_back(def);
  }
  return 1;
}
