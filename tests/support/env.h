// SPDX-License-Identifier: Apache-2.0
// Restores an environment variable when a test ends.
#ifndef OXA_TESTS_SUPPORT_ENV_H_
#define OXA_TESTS_SUPPORT_ENV_H_

#include <cstdlib>
#include <optional>
#include <string>

// Copies a variable's value at construction and puts it back in the destructor. A variable that
// was unset is held as nullopt and unset again, which keeps it distinct from an empty one.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_) {
      setenv(name_.c_str(), value_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> value_;
};

#endif  // OXA_TESTS_SUPPORT_ENV_H_
