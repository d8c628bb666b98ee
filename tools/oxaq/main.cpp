// oxaq: sends one request to an oxa agent and prints its reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ostring.h"
#include "tools/oxaq/client.h"

namespace {

const char kUsage[] =
    "Usage: oxaq [options] COMMAND [PARAM...]\n"
    "       oxaq [options] [upgrade options] upgrade FILE\n"
    "Sends one request to an oxa agent and prints the result code and the reply lines.\n"
    "'upgrade FILE' replaces the agent's executable with FILE: it sends \"UpgradeCode\"\n"
    "with the size, then the bytes and their enciphered MD5 digest, and prints both\n"
    "replies; the agent then restarts through its upgrade script.\n"
    "\n"
    "Options:\n"
    "  -H HOST               agent host (default 127.0.0.1)\n"
    "  -p PORT               agent port (default 1055)\n"
    "  -t SECONDS            time to wait for the connection and the reply (default 30,\n"
    "                        at most 86400)\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --raw                 print reply lines as sent, without decoding %0A and %0D\n"
    "  --show-secrets        print the password of a GetSettings reply instead of ********\n"
    "  -h, --help            this text\n"
    "\n"
    "Upgrade options (the defaults are what a correct server does):\n"
    "  --chunk BYTES         bytes per send (default 4096)\n"
    "  --trailer-bytes N     send N bytes of the 16-byte trailer (cut or padded)\n"
    "  --wrong-key           encipher the digest with a wrong key\n"
    "  --cut-after BYTES     close the connection after this many bytes of FILE\n"
    "\n"
    "The password is taken from the environment variable OXA_PASSWORD unless\n"
    "--password-file is given; it is never accepted on the command line, where\n"
    "every user of the host could read it.\n"
    "\n"
    "Each PARAM is one parameter line of the request; write a line break inside a\n"
    "value as %0D%0A.\n"
    "\n"
    "Exit status: 0 for result code 200, 1 for any other code, 2 when no reply came\n"
    "(connection refused, closed without reply, time-out) or on a usage error.\n"
    "\n"
    "Examples:\n"
    "  OXA_PASSWORD=secret oxaq -p 1055 GetInfo\n"
    "  oxaq --password-file ~/.oxa-pass SetSettings 'Timeout=5000' 'TCP=0'\n";

[[noreturn]] void Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "oxaq: %s\n\n", problem);
  std::fputs(kUsage, problem ? stderr : stdout);
  std::exit(problem ? 2 : 0);
}

bool ReadPasswordFile(const char* path, String& password) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += static_cast<char>(c);
  std::fclose(f);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  password.CopyData(line.data(), static_cast<int>(line.size()));
  return true;
}

void PrintLine(const String& line, bool raw, bool show_secrets) {
  String shown = line;
  if (!show_secrets && line.Pos("Password=") == 1) shown = "Password=********";
  if (!raw) {
    shown = oxaDecodeStrings(shown).ReplaceAll("\r\n", "\n", 1);
    while (shown.Length() > 0 && (shown[shown.Length()] == '\n' || shown[shown.Length()] == '\r'))
      shown.SetLength(shown.Length() - 1);
  }
  if (shown.Length() > 0) std::fwrite(shown.Data(), 1, static_cast<size_t>(shown.Length()), stdout);
  std::fputc('\n', stdout);
}

void PrintReply(const Reply& reply, bool raw, bool show_secrets) {
  PrintLine(reply.code, true, true);
  for (const String& line : reply.lines) PrintLine(line, raw, show_secrets);
  std::fflush(stdout);
}

bool ReadWholeFile(const char* path, String& data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.AddData(buf, static_cast<int>(n));
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int RunUpgrade(const char* host, int port, const String& password, const char* file,
               const UpgradeOptions& options, int timeout_ms) {
  String exe;
  if (!ReadWholeFile(file, exe)) {
    std::fprintf(stderr, "oxaq: cannot read '%s'\n", file);
    return 2;
  }
  Reply first, second;
  String error;
  if (!Upgrade(host, port, password, exe, options, timeout_ms, first, second, error)) {
    std::fprintf(stderr, "oxaq: %s\n", error.SetZero().Data());
    return 2;
  }
  PrintReply(first, false, true);
  if (first.code != "200") return 1;
  if (second.code.Length() == 0) return 1;
  PrintReply(second, false, true);
  return second.code == "200" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* host = "127.0.0.1";
  int port = 1055;
  int seconds = 30;
  const char* password_file = nullptr;
  bool raw = false;
  bool show_secrets = false;
  UpgradeOptions upgrade;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string opt = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("option " + opt + " needs a value").c_str());
      return argv[++i];
    };
    if (opt == "-H") {
      host = value();
    } else if (opt == "-p") {
      port = std::atoi(value());
      if (port <= 0 || port > 65535) Usage("invalid port");
    } else if (opt == "-t") {
      seconds = std::atoi(value());
      if (seconds <= 0 || seconds > 86400) Usage("invalid time-out (1 to 86400 seconds)");
    } else if (opt == "--password-file") {
      password_file = value();
    } else if (opt == "--raw") {
      raw = true;
    } else if (opt == "--show-secrets") {
      show_secrets = true;
    } else if (opt == "--chunk") {
      upgrade.chunk = std::atoi(value());
      if (upgrade.chunk <= 0) Usage("invalid chunk size");
    } else if (opt == "--trailer-bytes") {
      upgrade.trailer_bytes = std::atoi(value());
      if (upgrade.trailer_bytes < 0) Usage("invalid trailer size");
    } else if (opt == "--wrong-key") {
      upgrade.wrong_key = true;
    } else if (opt == "--cut-after") {
      upgrade.cut_after = std::atol(value());
      if (upgrade.cut_after < 0) Usage("invalid cut");
    } else if (opt == "-h" || opt == "--help") {
      Usage(nullptr);
    } else if (opt == "--") {
      ++i;
      break;
    } else {
      Usage(("unknown option " + opt).c_str());
    }
  }
  if (i >= argc) Usage("no command given");

  String password;
  if (password_file != nullptr) {
    if (!ReadPasswordFile(password_file, password)) {
      std::fprintf(stderr, "oxaq: cannot read password file '%s'\n", password_file);
      return 2;
    }
  } else if (const char* env = std::getenv("OXA_PASSWORD")) {
    password = env;
  } else {
    std::fprintf(stderr, "oxaq: no password: set OXA_PASSWORD or use --password-file\n");
    return 2;
  }

  if (std::strcmp(argv[i], "upgrade") == 0) {
    if (i + 1 >= argc) Usage("upgrade needs a FILE");
    return RunUpgrade(host, port, password, argv[i + 1], upgrade, seconds * 1000);
  }
  const String command = argv[i++];
  std::vector<String> params;
  for (; i < argc; ++i) params.emplace_back(argv[i]);

  Reply reply;
  String error;
  if (!Exchange(host, port, password, command, params, seconds * 1000, reply, error)) {
    std::fprintf(stderr, "oxaq: %s\n", error.SetZero().Data());
    return 2;
  }
  PrintReply(reply, raw, show_secrets);
  return reply.code == "200" ? 0 : 1;
}
