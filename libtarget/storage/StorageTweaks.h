#pragma once
// The service's tweak collection, reached through a StorageTweakMgr guard:
// the first guard creates the collection, the last one deletes it.
#include "tweak/Mutex.h"
#include "tweak/Tweak.h"

namespace PSS {

class StorageTweaks : public Tarsel::TweakCollection {
public:
    static const char* const NAME;                // "StorageTweaks"
    static const char* const SHOW_HIDDEN_FOLDERS;  // "showHiddenFolders"

    StorageTweaks();
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;
    ~StorageTweaks() override;

    // On only while set and non-zero.
    bool showHiddenFoldersOn() const;

    // "allow UI to see hidden folders"; unset (off) at creation.
    Tarsel::Tweak<unsigned int> showHiddenFolders;
};

class StorageTweakMgr {
public:
    static const char* className;

    StorageTweakMgr();
    ~StorageTweakMgr();
    StorageTweakMgr(const StorageTweakMgr&) = delete;
    StorageTweakMgr& operator=(const StorageTweakMgr&) = delete;

    static StorageTweaks* _pTweaks;  // null while no guard exists
    static unsigned _ref;            // guards alive
    static Mutex _refMutex;          // guards _ref and _pTweaks
};

}  // namespace PSS
