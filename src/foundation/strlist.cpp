// SPDX-License-Identifier: Apache-2.0
#include "foundation/strlist.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGrowthStep = 128;

}  // namespace

TStrList::~TStrList() {
  Clear();
}

TStrList& TStrList::Add(const String& s) {
  if (count_ == capacity_) {
    const int slots = ((count_ + 1) / kGrowthStep) * kGrowthStep + kGrowthStep;
    lengths_ = static_cast<int*>(std::realloc(lengths_, sizeof(int) * static_cast<size_t>(slots)));
    items_ = static_cast<char**>(std::realloc(items_, sizeof(char*) * static_cast<size_t>(slots)));
    capacity_ = slots;
  }
  char* copy = nullptr;
  if (s.Length() > 0) {
    copy = static_cast<char*>(std::malloc(static_cast<size_t>(s.Length())));
    std::memcpy(copy, s.Data(), static_cast<size_t>(s.Length()));
  }
  items_[count_] = copy;
  lengths_[count_] = s.Length();
  ++count_;
  return *this;
}

String TStrList::operator[](int i) const {
  String result;
  if (i < 0 || i >= count_) {
    assert(0);
    return result;
  }
  result.CopyData(items_[i], lengths_[i]);
  return result;
}

void TStrList::Delete(int i) {
  if (i < 0 || i >= count_) {
    assert(0);
    return;
  }
  std::free(items_[i]);
  const size_t later = static_cast<size_t>(count_ - i - 1);
  std::memmove(items_ + i, items_ + i + 1, later * sizeof(char*));
  std::memmove(lengths_ + i, lengths_ + i + 1, later * sizeof(int));
  --count_;
}

void TStrList::DeleteLast() {
  Delete(count_ - 1);
}

void TStrList::Clear() {
  for (int i = 0; i < count_; ++i) std::free(items_[i]);
  std::free(items_);
  std::free(lengths_);
  items_ = nullptr;
  lengths_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}
