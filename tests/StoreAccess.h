#pragma once

#include "RequestStore.h"

#include <mutex>

// The table behind a store's steps, for tests that set up rows no step makes (chosen IDs,
// IDs shared by two rows) or read what a step left. While the server runs, every use
// holds the store's lock (Lock).
class TRequestStoreTestAccess
{
public:
    static TMemTable &Table(TRequestStore &pStore) { return *pStore.FTable; }
    static std::mutex &Lock(TRequestStore &pStore) { return pStore.FLock; }
};

// The request table of anything that has a store (the window, the service).
template<typename TOwner> TMemTable *mtRequestOf(TOwner &pOwner)
{
    return &TRequestStoreTestAccess::Table(pOwner.Store());
}

template<typename TOwner> std::mutex &StoreLockOf(TOwner &pOwner)
{
    return TRequestStoreTestAccess::Lock(pOwner.Store());
}
