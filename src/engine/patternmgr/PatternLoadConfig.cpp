#include "engine/patternmgr/PatternLoadConfig.h"

std::atomic<uint32_t> g_dwGCLPtnLoadCfg{gclloadcfg::kAll};
