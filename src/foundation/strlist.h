// SPDX-License-Identifier: Apache-2.0
// TStrList: an ordered list of byte strings with 0-based indexes.
// An index out of range is a programming error and fails an assertion.
// Not thread-safe.
#ifndef OXA_FOUNDATION_STRLIST_H_
#define OXA_FOUNDATION_STRLIST_H_

#include "foundation/ostring.h"

class TStrList {
 public:
  TStrList() = default;
  ~TStrList();
  TStrList(const TStrList&) = delete;
  TStrList& operator=(const TStrList&) = delete;

  TStrList& Add(const String& s);
  String operator[](int i) const;
  void Delete(int i);
  void DeleteLast();
  void Clear();
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

 private:
  int count_ = 0;
  int capacity_ = 0;
  int* lengths_ = nullptr;
  char** items_ = nullptr;
};

#endif  // OXA_FOUNDATION_STRLIST_H_
