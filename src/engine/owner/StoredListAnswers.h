// The host's stored list answers (GCL, RCL and DSV) after a change of the good-company lists.
//
// A change raises the list generation under the list lock (GCLClass.h); the host's store is
// cleared only afterwards, with no lock of the module held (a host call: a host may hold a lock
// of its own across a list edit that its store clear takes too). Until a clear begun at or
// after that generation has succeeded, the ordered check does not use the stored list
// answers, which may rest on the lists that are gone. A check that began before the change and
// stores its answers after the clear sees the generation moved and takes them away itself.
#pragma once

class CWListModules;

// Clears every file's stored list answers once; when the host's clear succeeds, publishes the
// list generation read before it as cleared (StoredListAnswersCleared). A failed clear
// publishes nothing: the stored list answers stay unused until a later clear succeeds.
void ClearStoredListAnswers(CWListModules& owner);
