#include "engine/owner/StoredListAnswers.h"

#include "engine/owner/CWListModules.h"
#include "engine/results/WLResultStructEx.h"

void ClearStoredListAnswers(CWListModules& owner) {
    // Read before the clear begins: answers stored from lists older than this are all gone once
    // it succeeds; a change made meanwhile raises the generation past it.
    const uint64_t generation = owner.m_GCL.ListGeneration();
    if (owner.m_fileStatCache.ClearAllWlResult(wlcheck::kListAnswers) == 0) {
        owner.m_GCL.StoredListAnswersCleared(generation);
    }
}
