// A DLL planted beside a test program under the name of a system DLL (wintrust.dll), which a
// Wine DLL override lets the ordinary search order prefer to the system's. Its functions do
// nothing; KxPlantedStandIn tells it apart from the system's.
#include <windows.h>

extern "C" BOOL WINAPI KxPlantedStandIn() { return TRUE; }

// Every function the module's loaders look up: answers 0 without doing anything.
extern "C" BOOL WINAPI KxPlantedNothing() { return FALSE; }
