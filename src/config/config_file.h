// SPDX-License-Identifier: Apache-2.0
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
// in force untouched. msg receives the warning or error text; on success the
// findings below follow the filter warning.
[[nodiscard]] int LoadOptions(String& msg);
[[nodiscard]] int LoadOptions_(String& msg);
// As above, with the findings about the file's lines kept apart in findings,
// whether the load succeeds or not: unknown keys, lines that set nothing,
// numbers that are not whole, switches that are not 0 or 1, addresses the
// filters cannot read, carriage returns inside values that a save rewrites.
// One "line N: ..." text each, ended by "\n"; values are shown cut and with
// unprintable bytes as '?', and never a password's. msg then holds only the
// loader's own warning or errors.
[[nodiscard]] int LoadOptions(String& msg, String& findings);
[[nodiscard]] int LoadOptions_(String& msg, String& findings);
// LoadOptions for a reload: a load that succeeds with a warning or findings
// leaves them in the failure log in the start-up warning line's words, and a
// load that fails leaves its errors there, since a hang-up has nobody else to
// tell.
[[nodiscard]] int ReloadOptions(String& msg);
// Rewrites the file from the settings in force, through path + ".New" (mode of
// the existing file, flushed before the rename) and path + ".Old". A path
// that is a symbolic link stays one: the file behind it is replaced, with
// ".New" and ".Old" beside that file.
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

// What a save followed by a load makes of value for the text setting row:
// line breaks become blanks, the blanks at its ends go, and the filter list
// takes its "\r\n"-separated form. Changes from the server are held in this
// form, so that a reload finds what was in force.
String ReloadedText(const SettingKey& row, const String& value);
// The same for a number: a time-out of 0 becomes the default.
int ReloadedNumber(const SettingKey& row, int value);

#endif  // OXA_CONFIG_CONFIG_FILE_H_
