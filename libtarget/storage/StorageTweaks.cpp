/*
 * Keeps one StorageTweaks object alive for as long as a StorageTweakMgr exists, by counting the
 * guards under a mutex. The collection may be used only while the caller holds a guard, and values
 * set in it are lost with the last one.
 */
#include "StorageTweaks.h"

#include "trace/Trace.h"

namespace PSS {

namespace {
const unsigned CHAN = 19;
}

const char* const StorageTweaks::NAME = "StorageTweaks";
const char* const StorageTweaks::SHOW_HIDDEN_FOLDERS = "showHiddenFolders";

StorageTweaks::StorageTweaks() : Tarsel::TweakCollection(NAME) {
    addToMap(SHOW_HIDDEN_FOLDERS, &showHiddenFolders, "allow UI to see hidden folders");
}

StorageTweaks::~StorageTweaks() = default;

void StorageTweaks::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.begin(getName().c_str(), flags);
    f.openLevel();
    showHiddenFolders.dump(f, flags);
    f.closeLevel();
}

bool StorageTweaks::showHiddenFoldersOn() const {
    // A value alone does not count: the tweak must also be marked as set.
    return showHiddenFolders.set && showHiddenFolders.value != 0;
}

const char* StorageTweakMgr::className = "StorageTweakMgr";
StorageTweaks* StorageTweakMgr::_pTweaks = nullptr;
unsigned StorageTweakMgr::_ref = 0;
Mutex StorageTweakMgr::_refMutex;

StorageTweakMgr::StorageTweakMgr() {
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "");
    // Count and pointer change under one lock, so two first guards cannot both create the
    // collection.
    _refMutex.lock();
    if (_ref == 0) {
        TARSEL_ASSERT_FLUSH(!_pTweaks);
        _pTweaks = new StorageTweaks;
    }
    ++_ref;
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "++ref = %d", _ref);
    _refMutex.unlock();
}

StorageTweakMgr::~StorageTweakMgr() {
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "");
    _refMutex.lock();
    --_ref;
    if (_ref == 0) {
        TARSEL_ASSERT_FLUSH(_pTweaks);
        delete _pTweaks;
        _pTweaks = nullptr;
    }
    PSS_TRACE(CHAN, TRACE_DETAIL, className, "--ref = %d", _ref);
    _refMutex.unlock();
}

}  // namespace PSS
