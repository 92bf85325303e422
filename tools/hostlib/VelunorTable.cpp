#include "tools/hostlib/VelunorTable.h"

#include <velunor/CriticalParameterTable.h>

#include <new>

// No exception crosses into a C host.
CCriticalParameterTable* VelunorTableCreate(void) {
    try {
        return new CCriticalParameterTable();
    } catch (...) {
        return nullptr;
    }
}

void VelunorTableDestroy(CCriticalParameterTable* pTable) {
    delete pTable;
}

int VelunorTableLatest(CCriticalParameterTable* pTable, int nType, tagCRITICALPARAMENTRY* pEntry) {
    try {
        return pTable != nullptr && pEntry != nullptr && pTable->GetParameter(nType, pEntry) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

velunor_u32 VelunorTableUpdates(CCriticalParameterTable* pTable) {
    try {
        return pTable != nullptr ? pTable->UpdateCount() : 0;
    } catch (...) {
        return 0;
    }
}
