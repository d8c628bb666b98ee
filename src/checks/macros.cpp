// SPDX-License-Identifier: Apache-2.0
#include "checks/macros.h"

#include <cassert>
#include <cstdint>

#include "foundation/dirwalk.h"

namespace {

// Expands the macros of a path by looking into the folders it names. GetFileUsingSpecialMacros
// finds the leftmost macro in a lower-case copy of what remains, moves the text before it to the
// resolved part and lets PickEntry choose an entry of the folder spelled so far. The chosen name
// joins the resolved part, so a later macro looks inside it. The loop ends when no macro remains
// or a pick fails.
struct Macro {
  const char* text;
  const char* head;  // the first 12 characters, by which the macro is told
  int length;
  bool folders;
  bool newest;
};

constexpr Macro kMacros[] = {
    {"%newestfile%", "%newestfile%", 12, false, true},
    {"%oldestfile%", "%oldestfile%", 12, false, false},
    {"%newestfolder%", "%newestfolde", 14, true, true},
    {"%oldestfolder%", "%oldestfolde", 14, true, false},
};
constexpr int kHeadLength = 12;

// The entry that macro picks in folder, or an empty name.
String PickEntry(const String& folder, const Macro& macro) {
  String best;
  TDirReader dir;
  String reason;
  if (!dir.Open(folder, reason) || !dir.Searchable()) return best;
  int32_t bestTime = 0;
  while (dir.Next()) {
    const char* name = dir.Name();
    if (IsDotName(name)) continue;
    const EntryKind kind = dir.Kind();
    if (kind == EntryKind::Symlink || kind == EntryKind::Unreadable) continue;
    if ((kind == EntryKind::Directory) != macro.folders) continue;
    struct stat st;
    if (!dir.Stat(st)) continue;
    const int32_t time = static_cast<int32_t>(st.st_mtime);
    const bool better = macro.newest ? time > bestTime : time < bestTime;
    // Zero stands for nothing picked yet. Without this test "oldest" would find nothing, as a time
    // after 1970 is not below 0.
    if (bestTime == 0 || better) {
      best = name;
      bestTime = time;
    }
  }
  return best;
}

}  // namespace

String GetFileUsingSpecialMacros(String path) {
  String resolved;
  String rest = path;
  String lowerRest = path;
  lowerRest.LowerCase();
  for (;;) {
    int pos = 0;
    for (const Macro& macro : kMacros) {
      const int at = lowerRest.Pos(macro.text);
      if (at > 0 && (pos == 0 || at < pos)) pos = at;
    }
    if (pos == 0) return resolved + rest;

    const String head = lowerRest.Copy(pos, kHeadLength);
    const Macro* found = nullptr;
    for (const Macro& macro : kMacros) {
      if (head == macro.head) {
        found = &macro;
        break;
      }
    }
    assert(found != nullptr);

    resolved += rest.Copy(1, pos - 1);
    rest.Delete(1, pos - 1 + found->length);
    // Both copies lose the same characters, so that a position found in one holds in the other.
    // For "logs/%newestfile%" pos is 6, and 5 + 12 = 17 characters go.
    lowerRest.Delete(1, pos - 1 + found->length);
    const String name = PickEntry(resolved, *found);
    if (name.Length() == 0) return path;
    resolved += name;
  }
}

String GetPathParam(const QVRequest& params, int index, int flagIndex) {
  String path = params.GetParam(index, 1);
  if (flagIndex > 0 && oxaDecodeBool(params.GetParam(flagIndex, 1)))
    return GetFileUsingSpecialMacros(path);
  return path;
}
