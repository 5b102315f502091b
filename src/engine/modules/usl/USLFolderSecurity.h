// Whether a folder of installed software can be trusted by its security: a folder that users
// who are not administrators can add files to, or change files in, is no evidence that what
// lies in it was installed.
#pragma once

#include <windows.h>

namespace uslsecurity {

// The rights that let a user add or change files in a folder (or the folder's own security):
// FILE_ADD_FILE / FILE_WRITE_DATA, FILE_ADD_SUBDIRECTORY / FILE_APPEND_DATA, WRITE_DAC,
// WRITE_OWNER, DELETE, GENERIC_WRITE and GENERIC_ALL.
constexpr ACCESS_MASK kUserWriteRights = FILE_ADD_FILE | FILE_WRITE_DATA | FILE_ADD_SUBDIRECTORY |
                                         FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                                         GENERIC_WRITE | GENERIC_ALL;

// True when users may write to `folder`: its descriptor cannot be read (the query answers an
// error), its DACL is null or absent, or an allowing entry grants one of kUserWriteRights to
// Everyone, Authenticated Users, Users or Interactive. Entries that apply only to what the
// folder holds (inherit-only) count as well, since they make the files in it writable; denying
// entries are not weighed against the grants, so the test errs towards refusing. A folder
// that grants write only to its owner, Administrators and SYSTEM is not writable by users.
bool IsWritableByUsers(const wchar_t* folder);

}  // namespace uslsecurity
