// The ordered file check: decides whether one executable file is known good, and which module
// says so, walking WFP, RCL, DSV, GCL, NFC, AFI and USL in that order as the request's check
// code selects them. The first module that decides ends the walk.
//
// The module results of the file are kept in the host's result store: a module whose answer
// is stored is not asked again, and the answers the walk computed are stored when it ends. A
// module that did not look at the file (switched off, not started, or USL before its folder
// lists are read) stores nothing, so the next check asks it again.
//
// Runs on the caller's thread, concurrently with other checks; takes no lock of its own and
// holds the module owner for its whole length.
#pragma once

#include "common/WLStatus.h"

struct WLCheckFileExParams;

// Engine slot 3. Writes the request's SHA-1 buffer (the digest it obtains) and its result.
WLStatus KXWLIST_CheckFile_Ex(WLCheckFileExParams* params);
