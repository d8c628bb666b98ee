// Loading and saving the configuration file.
#ifndef OXA_CONFIG_CONFIG_FILE_H_
#define OXA_CONFIG_CONFIG_FILE_H_

#include <mutex>

#include "config/settings.h"
#include "foundation/ostring.h"

// Held for the whole of a load or a save.
extern std::mutex optmutex;

// Loads the file named by the settings' cfgfile. 1 when the settings are
// usable (they are then in force and TMPDIR exported); 0 leaves the settings
// in force untouched. msg receives the warning or error text.
[[nodiscard]] int LoadOptions(String& msg);
[[nodiscard]] int LoadOptions_(String& msg);
// Rewrites the file from the settings in force, through path + ".New" (mode of
// the existing file, flushed before the rename) and path + ".Old".
[[nodiscard]] int SaveOptions(String& msg);
[[nodiscard]] int SaveOptions_(String& msg);
// Reads the configuration file at path into s by the rules of a load (the
// defaults first, then every line), without checking the result and without
// touching the settings in force. For tools that need an agent's port and
// password. 0 with reason (naming the file and the system's cause) when the
// file cannot be read.
[[nodiscard]] int ReadSettingsFile(const String& path, TOXASettings& s, String& reason);
// Derives the admitted-address text, the script paths and tmpdir in s.
// Touches msg only to report a filter list shorter than its marks.
void PutRight(TOXASettings& s, String& msg);
// Exports TMPDIR=s.tmpdir to the process environment.
void ExportTmpDir(const TOXASettings& s);

#endif  // OXA_CONFIG_CONFIG_FILE_H_
