// The owner of every check module of the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/AFIClass.h"
#include "engine/CWLPlugInWFP.h"
#include "engine/EFLClass.h"
#include "engine/GCLClass.h"
#include "engine/HashManager.h"
#include "engine/KXRTEClass.h"
#include "engine/PYRXBased_FileStatCache.h"
#include "engine/RCLClass.h"
#include "engine/USLClass.h"

class CWListModules {
public:
    CWListModules() = default;
    virtual ~CWListModules() = default;
    CWListModules(const CWListModules&) = delete;
    CWListModules& operator=(const CWListModules&) = delete;

    // The owner, created by the first call that needs it; created once even when first calls
    // race.
    static CWListModules* GetOrCreate();
    // Deletes the owner; the next GetOrCreate makes a fresh one.
    static void Delete();

    // Members in construction order.
    KXRTEClass m_NFC;
    GCLClass m_GCL;
    RCLClass m_RCL;
    USLClass m_USL;
    CWLPlugInWFP m_WFP;
    HashManager m_hash;
    EFLClass m_EFL;
    AFIClass m_AFI;
    PYRXBased_FileStatCache m_fileStatCache;
    // Whether pattern loading checks the global pattern's catalog signature.
    std::atomic<uint32_t> bNeedCheckCatalog{0};
};

extern std::atomic<CWListModules*> g_pWListModules;
