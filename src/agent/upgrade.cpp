// SPDX-License-Identifier: Apache-2.0
#include "agent/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "agent/status.h"
#include "config/settings.h"
#include "foundation/files.h"
#include "foundation/sysexec.h"
#include "protocol/packet.h"

namespace {

constexpr int kMaxScriptPath = 1023;

// The temporary folder, followed by "/" when it lacks one. It is the value
// exported as TMPDIR, read from the settings so as not to race a reload's
// change of the environment.
String TempFolder() {
  String folder = OXASettings->tmpdir;
  // Strings index from 1, so folder[folder.Length()] is the last character. The length test comes
  // first because an empty setting has none: it becomes "/", while "/tmp" becomes "/tmp/".
  if (folder.Length() == 0 || folder[folder.Length()] != '/') folder += '/';
  return folder;
}

// Creates path afresh: whatever the name held before, a link included, is
// removed first and the file is made exclusively, so that nothing planted in
// a shared folder redirects the write.
FILE* CreateFresh(const String& path, const char* mode) {
  String name = path;
  const char* p = name.SetZero().Data();
  // The result is ignored: a missing file is the normal case, and a name that could not be removed
  // makes the O_EXCL open fail.
  unlink(p);
  const int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here.
  if (f == nullptr) close(fd);
  return f;
}

// chmod sets the mode regardless of the umask, unlike the mode given to open. Returns 1 on
// success.
int MakeExecutable(const String& path) {
  String name = path;
  return chmod(name.SetZero().Data(), 0775) == 0;
}

void Remove(const String& path) {
  String name = path;
  if (name.Length() > 0) (void)DeleteFile(name.SetZero().Data());
}

// Common exit for failures; it returns 0 so that callers can return its result directly. The lock
// is released last, because the temporary name is the same for every session: a new upgrade must
// not create the file while this one is still deleting it.
int Fail(UpgradeRec& rec, String& message, const char* text, bool remove) {
  message = text;
  if (rec.TempFile != nullptr) {
    std::fclose(rec.TempFile);
    rec.TempFile = nullptr;
  }
  if (remove) Remove(rec.TempName);
  rec.ClearanceUpgrade();
  return 0;
}

int Start(UpgradeRec& rec, String& message) {
  rec.TempName = TempFolder() + kUpgradeTempName;
  rec.TempFile = CreateFresh(rec.TempName, "wb");
  if (rec.TempFile == nullptr) return Fail(rec, message, "Cannot create temp file", false);
  MD5Open(&rec.Digest);
  rec.Received = 0;
  rec.Trailer = "";
  return 1;
}

// Some failures return with message still empty; Finish then supplies the general text.
int WriteScript(UpgradeRec& rec, String& message) {
  const String script = TempFolder() + kUpgradeScriptName;
  if (script.Length() > kMaxScriptPath) {
    message = "Temporary folder path too long for the upgrade script";
    return 0;
  }
  FILE* f = CreateFresh(script, "w");
  if (f == nullptr) return 0;
  const String text = UpgradeScriptText(OXASettings->oxapath, rec.TempName, script);
  const bool written =
      std::fwrite(text.Data(), 1, text.Length(), f) == static_cast<size_t>(text.Length());
  // Written bytes may sit in the stdio buffer until fclose, so a full disk can show up only here.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    Remove(script);
    return 0;
  }
  if (!MakeExecutable(script)) {
    message = "Cannot set exec flag for script";
    Remove(script);
    return 0;
  }
  // Armed last, so a path is published only once its script is complete and executable.
  OXAFlags.SetUpgradeScript(script);
  return 1;
}

int Finish(UpgradeRec& rec, String& message) {
  const bool closed = std::fclose(rec.TempFile) == 0;
  rec.TempFile = nullptr;
  if (!closed || !MakeExecutable(rec.TempName)) {
    return Fail(rec, message, "Cannot set exec flag new module", true);
  }
  unsigned char digest[16];
  MD5Close(&rec.Digest, digest);
  const String sent = DecodeData(rec.Trailer, rec.SessionKey);
  // The length is tested first so that memcmp has 16 decoded bytes to read.
  if (sent.Length() != kUpgradeTrailerSize || std::memcmp(sent.Data(), digest, 16) != 0) {
    return Fail(rec, message, "Wrong CRC", true);
  }
  if (!WriteScript(rec, message)) {
    if (message.Length() == 0) message = "Binary code transferred. Cannot create script file";
    // Fail assigns to message, so its text must come from a separate string and not from message's
    // own buffer.
    String text = message;
    return Fail(rec, message, text.SetZero().Data(), true);
  }
  rec.ClearanceUpgrade();
  return 1;
}

}  // namespace

int UpgradeRec::RequestUpgrade(const String& sessionKey) {
  // A completed transfer waits for the loop to run its script: a second one
  // would replace the file the script is about to install.
  if (OXAFlags.GetUpgradeScript().Length() > 0) return 0;
  // Testing and setting UpgradeBusy under one lock lets only one of two simultaneous requests
  // claim it.
  std::lock_guard<std::mutex> lock(upgrade_mutex);
  if (OXAFlags.UpgradeBusy) return 0;
  OXAFlags.UpgradeBusy = 1;
  Running = 1;
  SessionKey = sessionKey;
  return 1;
}

void UpgradeRec::ClearanceUpgrade() {
  std::lock_guard<std::mutex> lock(upgrade_mutex);
  OXAFlags.UpgradeBusy = 0;
  Running = 0;
}

// Only for a transfer still in progress. After a completed one TempName still names the executable
// that the script will install, and this call would delete it.
void UpgradeRec::Abandon() {
  if (TempFile != nullptr) {
    std::fclose(TempFile);
    TempFile = nullptr;
  }
  Remove(TempName);
  ClearanceUpgrade();
}

// An empty TempName marks a record that has not started. After that, bytes fill the executable up
// to ExpectedSize and the rest goes to the trailer, wherever the receives happen to split. With
// ExpectedSize 1000 and Received 900, a block of 110 gives 100 bytes to the file and 10 to the
// trailer; 6 more complete the trailer and lead to Finish.
int DoUpgrading(UpgradeRec& rec, const char* data, int count, String& message) {
  message = "";
  if (rec.TempName.Length() == 0) return Start(rec, message);
  if (data == nullptr || count <= 0) return 1;

  if (rec.Received < rec.ExpectedSize) {
    const int64_t missing = rec.ExpectedSize - rec.Received;
    // Compared as 64-bit values; missing is narrowed only when it is below count and so fits an
    // int.
    const int take = missing < count ? static_cast<int>(missing) : count;
    if (std::fwrite(data, 1, take, rec.TempFile) != static_cast<size_t>(take)) {
      // Most often the disk is full: the partial file would keep it so.
      return Fail(rec, message, "Write error", true);
    }
    MD5Digest(&rec.Digest, data, static_cast<unsigned>(take));
    rec.Received += take;
    data += take;
    count -= take;
  }
  if (count > 0) rec.Trailer.AddData(data, count);
  if (rec.Trailer.Length() > kUpgradeTrailerSize) return Fail(rec, message, "Wrong CRC", true);
  if (rec.Trailer.Length() == kUpgradeTrailerSize) return Finish(rec, message);
  return 1;
}

void FailShortTrailer(UpgradeRec& rec, String& message) {
  Fail(rec, message, "Wrong CRC", true);
}

// The script passes its own arguments on to the new agent. The old file is unlinked first, so that
// cp creates a new file instead of writing into an executable that may still be running. The wait
// ends after ten tries at most, and the copy is attempted either way.
String UpgradeScriptText(const String& agent, const String& update, const String& script) {
  String s;
  s += "#! /bin/sh\n";
  s += String("oldOXA=") + QuoteForShell(agent) + "\n";
  s += String("newOXA=") + QuoteForShell(update) + "\n";
  s += "retries=10\n";
  s += "rm \"$oldOXA\"\n";
  s += "while [ -f \"$oldOXA\" ] &&  [ $retries -gt 0 ]\n";
  s += "do\n";
  s += "  retries=`expr $retries - 1`\n";
  s += "  echo $retries\n";
  s += "  sleep 1\n";
  s += "done\n";
  // With the old file gone, cp takes the mode from the source, which is why Finish makes the new
  // module executable.
  s += "cp -f \"$newOXA\" \"$oldOXA\"\n";
  s += "rm -f \"$newOXA\"\n";
  s += "\"$oldOXA\" \"$@\"\n";
  // Reached only when the agent command above has returned.
  s += String("rm ") + QuoteForShell(script) + "\n";
  return s;
}
