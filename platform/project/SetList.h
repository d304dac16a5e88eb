/*
 * Reads, holds and writes sets of mixed classes, each owned by the list. A record is a header,
 * then the kind, then whatever the set's own readCommon takes. The free templates share
 * readSetHead and differ in what they do with the kind: readSetRecord makes a new object from it,
 * while deserializeSet demands that it match the object given. SetList::deserialize builds its
 * sets through Set::readRecord, and createSetFromBytes uses the same call for a single record. New
 * contents are built aside and swapped in, so a failed list read leaves the old sets in place.
 */
#pragma once
// An owning, serializable list of the sets of a project (test sets, label
// sets), read back polymorphically through Set::readRecord.
#include <cstdint>
#include <memory>
#include <vector>

#include "marshal/Marshal.h"
#include "project/Record.h"
#include "trace/Dump.h"

namespace Project {

// A set record begins with its header and its kind; readers of sets share this.
inline Marshal::StreamOpStatus readSetHead(Marshal::IObjectReader& r, uint8_t version,
                                           uint32_t serial, Marshal::Header& h, int32_t& kind) {
    Marshal::StreamOpStatus st = h.deserialize(r);
    if (st != Marshal::STREAM_OK) return st;
    st = h.check(version, serial);
    if (st != Marshal::STREAM_OK) return st;
    if (!r.readI32(kind)) return record::failed(r);
    return Marshal::STREAM_OK;
}

// A set of the class its kind names (make(kind)), read whole; null and why not.
template <class Set, class Make>
std::unique_ptr<Set> readSetRecord(Marshal::IObjectReader& r, Marshal::StreamOpStatus& status,
                                   uint32_t serial, Make make) {
    Marshal::Header h(0, 0, 0);
    int32_t kind = 0;
    status = readSetHead(r, Set::CLASS_VERSION, serial, h, kind);
    if (status != Marshal::STREAM_OK) return nullptr;
    // make must return an object for any kind, unknown ones included, because the result is used
    // without a null check.
    std::unique_ptr<Set> set = make(kind);
    status = set->readCommon(r, h);
    if (status != Marshal::STREAM_OK) return nullptr;
    return set;
}

// A set from a client's bytes, which must hold exactly one set record.
template <class Set>
Set* createSetFromBytes(const unsigned char* bytes, unsigned size,
                        Marshal::StreamOpStatus& status) {
    if (!bytes || size == 0) {
        status = Marshal::STREAM_READ_FAILED;
        return nullptr;
    }
    Marshal::ByteStreamReader r(bytes, size);
    std::unique_ptr<Set> set = Set::readRecord(r, status);
    if (!set) return nullptr;
    // Bytes left over mean the buffer held more than one record, so the set already read is thrown
    // away and the input counts as damaged.
    if (r.remaining() != 0) {
        status = Marshal::STREAM_DAMAGED;
        return nullptr;
    }
    status = Marshal::STREAM_OK;
    // Ownership passes to the caller as a raw pointer, which the caller must delete.
    return set.release();
}

// Reads into an existing set, which must be of the kind the record names.
template <class Set>
Marshal::StreamOpStatus deserializeSet(Set& set, Marshal::IObjectReader& r, uint32_t serial,
                                       int32_t ownKind) {
    Marshal::Header h(0, 0, 0);
    int32_t kind = 0;
    Marshal::StreamOpStatus st = readSetHead(r, Set::CLASS_VERSION, serial, h, kind);
    if (st != Marshal::STREAM_OK) return st;
    // An object cannot change its class, so a record of another kind is refused before any of its
    // fields are read.
    if (kind != ownKind) return Marshal::STREAM_WRONG_TYPE;
    return set.readCommon(r, h);
}

// Set supplies clone, getID, serialize, dump, readRecord and LIST_ITEM_LABEL; Serial marks the
// list's own record and is separate from the serial of the sets inside it.
template <class Set, uint32_t Serial>
class SetList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint8_t CLASS_VERSION = 1;

    SetList() = default;
    SetList(const SetList& o) { *this = o; }
    SetList& operator=(const SetList& o) {
        if (this == &o) return *this;
        // The clones go into a local vector first, so an exception while copying leaves this list
        // as it was. Reserving beforehand keeps emplace_back from reallocating while it holds the
        // raw pointer clone() returned.
        std::vector<std::unique_ptr<Set>> copy;
        copy.reserve(o._sets.size());
        for (const auto& s : o._sets) copy.emplace_back(s->clone());
        _sets.swap(copy);
        return *this;
    }

    unsigned getCount() const { return unsigned(_sets.size()); }
    // Index order; null past the end.
    Set* get(unsigned i) const { return i < _sets.size() ? _sets[i].get() : nullptr; }
    // The list keeps ownership; the pointer dies when that set is replaced, removed or cleared.
    // With duplicate IDs the first one added wins.
    Set* find(int id) const {
        for (const auto& s : _sets)
            if (s->getID() == id) return s.get();
        return nullptr;
    }
    // Takes the set.
    void add(std::unique_ptr<Set> set) {
        // Null is dropped, because the other methods dereference entries unchecked. IDs are not
        // compared here, so uniqueness is up to the caller.
        if (set) _sets.push_back(std::move(set));
    }
    // Replaces the set of the same ID; false when there is none.
    bool replace(std::unique_ptr<Set> set) {
        // set must not be null, since its ID is read for the comparison. When no ID matches, the
        // set passed in is destroyed on return.
        for (auto& s : _sets) {
            if (s->getID() == set->getID()) {
                s = std::move(set);
                return true;
            }
        }
        return false;
    }
    bool remove(int id) {
        for (auto it = _sets.begin(); it != _sets.end(); ++it) {
            if ((*it)->getID() == id) {
                // Erasing invalidates the iterator, so the loop is left at once; at most one set
                // goes per call.
                _sets.erase(it);
                return true;
            }
        }
        return false;
    }
    void clear() { _sets.clear(); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override {
        return record::write(writer, CLASS_VERSION, Serial, [this](Marshal::IObjectWriter& w) {
            // The count comes first because deserialize needs it to know how many complete set
            // records follow.
            w.writeU32(uint32_t(_sets.size()));
            for (auto& s : _sets) {
                Marshal::StreamOpStatus st = s->serialize(w);
                if (st != Marshal::STREAM_OK) return st;
            }
            return Marshal::STREAM_OK;
        });
    }

    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override {
        std::vector<std::unique_ptr<Set>> sets;
        Marshal::StreamOpStatus st =
            record::read(reader, CLASS_VERSION, Serial, [&sets](Marshal::IObjectReader& r) {
                uint32_t count = 0;
                if (!r.readU32(count)) return record::failed(r);
                // The count comes from the stream, so it is checked before the loop trusts it: a
                // set record takes at least a header's worth of bytes.
                if (!record::countFits(r, count, Marshal::Header::SIZE))
                    return Marshal::STREAM_DAMAGED;
                for (uint32_t i = 0; i < count; ++i) {
                    Marshal::StreamOpStatus one = Marshal::STREAM_OK;
                    std::unique_ptr<Set> s = Set::readRecord(r, one);
                    // readRecord gives null together with the reason, and that reason becomes the
                    // result for the whole list.
                    if (!s) return one;
                    sets.push_back(std::move(s));
                }
                return Marshal::STREAM_OK;
            });
        // Swapped in only after record::read has accepted the whole record. On failure the sets
        // read so far die with the local vector.
        if (st == Marshal::STREAM_OK) _sets.swap(sets);
        return st;
    }

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override {
        f.writeUnsigned("count", _sets.size());
        for (const auto& s : _sets) {
            f.openLevel(Set::LIST_ITEM_LABEL);
            s->dump(f, flags);
            f.closeLevel();
        }
    }

private:
    std::vector<std::unique_ptr<Set>> _sets;
};

}  // namespace Project
