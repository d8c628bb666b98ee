// SPDX-License-Identifier: Apache-2.0
// Text buffers for secrets (a configuration file holds the password): every
// block is wiped before it goes back to the heap, outgrown ones included.
#ifndef OXA_FOUNDATION_WIPED_STRING_H_
#define OXA_FOUNDATION_WIPED_STRING_H_

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/wipe.h"

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding, as std::allocator
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const {
    return false;
  }
};

// A std::string on the wiping allocator. The destructor also clears the
// short-text buffer inside the object, which no allocation covers.
class WipedString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  WipedString() = default;
  WipedString(const Base& b) : Base(b) {}        // NOLINT: results of Base's own operations
  WipedString(Base&& b) : Base(std::move(b)) {}  // NOLINT: as above
  WipedString(const WipedString&) = default;
  WipedString(WipedString&&) = default;
  WipedString& operator=(const WipedString&) = default;
  WipedString& operator=(WipedString&&) = default;
  ~WipedString() { Wipe(data(), capacity()); }
};

#endif  // OXA_FOUNDATION_WIPED_STRING_H_
