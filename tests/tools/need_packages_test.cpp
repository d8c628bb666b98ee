// SPDX-License-Identifier: Apache-2.0
// The build scripts' dependency step, as someone who is not root meets it on
// a machine that lacks a package: the apt-get line and exit code 1, and
// nothing at all when every package is there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"

namespace {

// The helper's text, read while the test may still enter the checkout.
std::string Helper() {
  std::ifstream in(std::string(OXA_SOURCE_DIR) + "/tools/need-packages.sh");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the helper in a shell that reads it from standard input, so that an
// unprivileged user needs no way into the checkout, and calls need_packages
// with the packages; returns the exit status, then a blank, then everything
// printed.
std::string NeedPackages(const std::string& helper, const std::string& packages) {
  const std::string command = "cd / && sh -s 2>&1 <<'OXA_END_OF_HELPER'\n" + helper +
                              "\nneed_packages " + packages + "; echo done\nOXA_END_OF_HELPER\n";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + out;
}

TEST(NeedPackagesTest, PrintsTheAptGetLineForWhatIsMissing) {
  if (system("command -v dpkg-query >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg here";
  const std::string helper = Helper();
  ASSERT_NE(helper.find("need_packages()"), std::string::npos) << "cannot read the helper";
  // dpkg itself is on every machine that has dpkg-query.
  const struct {
    const char* name;
    const char* packages;
    const char* expected;
  } kCases[] = {
      {"all there", "dpkg", "0 done\n"},
      {"one missing", "dpkg oxa-no-such-package",
       "1 missing packages: oxa-no-such-package\ninstall them as root with:\n"
       "  apt-get install oxa-no-such-package\n"},
      {"two missing", "oxa-no-such-package dpkg oxa-nor-this",
       "1 missing packages: oxa-no-such-package oxa-nor-this\ninstall them as root with:\n"
       "  apt-get install oxa-no-such-package oxa-nor-this\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunUnprivileged([&] { return NeedPackages(helper, c.packages); }), c.expected);
  }
}

}  // namespace
