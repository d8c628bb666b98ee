// SPDX-License-Identifier: Apache-2.0
// Names for temporary files, unique per thread.
#ifndef OXA_FOUNDATION_TEMPNAME_H_
#define OXA_FOUNDATION_TEMPNAME_H_

// Process id * 256 + the calling thread's id, in 32-bit arithmetic.
int GetUniqueThreadID();
// Writes the full name of a temporary file into buf (size bytes): `name` in
// the folder of TMPDIR (else TMP, else "./"), or with null name the first
// "tmp-ID-N" that names no regular file. 1 on success; 0 with buf empty.
// The file is not created: create it before asking for the next name.
int gettempfilename(char* buf, int size, const char* name);

#endif  // OXA_FOUNDATION_TEMPNAME_H_
