// SPDX-License-Identifier: Apache-2.0
// A hostile configuration file: the loader on fuzzed bytes, and the rewrite
// of whatever it accepted. A load that succeeds is saved; the saved file must
// load again, and saving must settle on a file that the next save keeps.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/settings.h"
#include "foundation/ostring.h"
#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "cannot write the scratch file");
  Check(write(fd, data, size) == static_cast<ssize_t>(size), "short write to the scratch file");
  close(fd);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The settings a fresh start has: only the command line's configuration path.
void Fresh() {
  TOXASettings s;
  const std::string path = Scratch().File("oxa.cfg");
  std::snprintf(s.cfgfile, sizeof s.cfgfile, "%s", path.c_str());
  OXASettings.Publish(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string cfg = Scratch().File("oxa.cfg");
  WriteFile(cfg, data, size);
  Fresh();
  String msg;
  if (!LoadOptions_(msg)) {
    Check(msg.Length() > 0, "a failed load gave no reason");
    return 0;
  }
  Check(OXASettings->port != 0 && OXASettings->password.Length() > 0, "a load let a fault pass");
  Check(OXASettings->timeout != 0, "timeout 0 survived a load");

  // A save turns a line break inside a value into a blank, so the first save
  // may change a value once; from then on saving must change nothing.
  Check(SaveOptions_(msg) == 1, "saving what was loaded failed");
  Fresh();
  Check(LoadOptions_(msg) == 1, "a saved file does not load");
  Check(SaveOptions_(msg) == 1, "a second save failed");
  const std::string second = ReadFile(cfg);
  Fresh();
  Check(LoadOptions_(msg) == 1, "a file saved twice does not load");
  Check(SaveOptions_(msg) == 1, "a third save failed");
  Check(ReadFile(cfg) == second, "saving a saved file changed it");
  return 0;
}
