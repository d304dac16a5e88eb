/*
 * Gives configuration entries and the lists of them their marshalling, dumping and comparison. An
 * entry handles the name and definition itself and calls D, by a static cast, for the fields
 * between them, so D must derive from LimitEntry<D>. A list writes its entries one after the other
 * through their own serialize and reads them back through their own deserialize. Both read into
 * temporaries and replace their contents only once the whole record was read.
 */
#pragma once
// The shape every cable, limit and outlet configuration shares: a name, the
// fields of its kind, and its definition, a block of bytes that the
// instruments interpret and the store keeps as it is. docs/formats.md gives
// the bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marshal/Marshal.h"
#include "model/LimitRecord.h"
#include "trace/Dump.h"

namespace Tarsel {

// D supplies SERIAL_TYPE_ID, CLASS_VERSION and, for the fields of its kind,
// writeFields(w), readFields(r) (false on a failed read), dumpFields(f) and
// sameFields(other).
template <class D>
class LimitEntry : public Marshal::ISerializable, public Dump::IDumpable {
public:
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    const std::vector<uint8_t>& getDefinition() const { return _definition; }
    void setDefinition(const std::vector<uint8_t>& bytes) { _definition = bytes; }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override {
        const D& self = static_cast<const D&>(*this);
        return Marshal::record::write(writer, D::CLASS_VERSION, D::SERIAL_TYPE_ID,
                                      [&](Marshal::IObjectWriter& w) {
                                          // Name, fields of the kind, definition: deserialize
                                          // reads in this same order, so a change here needs the
                                          // same change there and in D's readFields.
                                          w.writeString(_name);
                                          self.writeFields(w);
                                          limitrec::writeBytes(w, _definition);
                                          return Marshal::STREAM_OK;
                                      });
    }

    // On failure the object is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override {
        D t;
        Marshal::StreamOpStatus st = Marshal::record::read(
            reader, D::CLASS_VERSION, D::SERIAL_TYPE_ID, [&t](Marshal::IObjectReader& r) {
                // The chain stops at the first read that fails; later fields are then not read,
                // and t is dropped.
                if (!limitrec::readName(r, t._name) || !t.readFields(r) ||
                    !limitrec::readBytes(r, t._definition))
                    return limitrec::failed(r);
                return Marshal::STREAM_OK;
            });
        // Assigned as a D, not as a LimitEntry: assigning the base part alone would copy the name
        // and definition and lose the fields of the kind.
        if (st == Marshal::STREAM_OK) static_cast<D&>(*this) = t;
        return st;
    }

    void dump(Dump::IFormatter& f, Dump::DumpFlags&) const override {
        f.writeText("name", _name);
        static_cast<const D&>(*this).dumpFields(f);
        // Just the size is dumped; the bytes mean nothing to this code.
        f.writeUnsigned("definitionSize", _definition.size());
    }

    // The fields of the kind are compared last, once name and definition match byte for byte.
    bool operator==(const D& o) const {
        return _name == o._name && _definition == o._definition &&
               static_cast<const D&>(*this).sameFields(o);
    }
    bool operator!=(const D& o) const { return !(*this == o); }

protected:
    // Protected, so that an entry exists only as the base of a D, which the casts above rely on.
    LimitEntry() = default;

private:
    std::string _name;
    std::vector<uint8_t> _definition;
};

// A list record of entries of T: a u32 count, then each entry's record.
// Owning: the list deletes its entries.
template <class T, uint32_t TYPE>
class LimitEntryList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = TYPE;
    static constexpr uint8_t CLASS_VERSION = 1;

    LimitEntryList() = default;
    // Entries have one owner, so a list is neither copied nor moved. Declaring this constructor
    // also suppresses the implicit default one, hence the explicit default above.
    LimitEntryList(const LimitEntryList&) = delete;
    LimitEntryList& operator=(const LimitEntryList&) = delete;

    // Deletes the entries, so references obtained from get() end here.
    void clear() { _items.clear(); }
    unsigned getCount() const { return static_cast<unsigned>(_items.size()); }
    bool empty() const { return _items.empty(); }
    // index < getCount().
    const T& get(unsigned index) const { return *_items.at(index); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override {
        return Marshal::record::write(writer, CLASS_VERSION, SERIAL_TYPE_ID,
                                      [this](Marshal::IObjectWriter& w) {
                                          w.writeU32(static_cast<uint32_t>(_items.size()));
                                          for (auto& item : _items) {
                                              // The first entry that fails ends the loop, and its
                                              // status is what the body returns.
                                              Marshal::StreamOpStatus st = item->serialize(w);
                                              if (st != Marshal::STREAM_OK) return st;
                                          }
                                          return Marshal::STREAM_OK;
                                      });
    }

    // On failure the list is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override {
        std::vector<std::unique_ptr<T>> items;
        Marshal::StreamOpStatus st = Marshal::record::read(
            reader, CLASS_VERSION, SERIAL_TYPE_ID, [&items](Marshal::IObjectReader& r) {
                uint32_t n = 0;
                if (!Marshal::readCount(r, n, Marshal::Header::SIZE)) return limitrec::failed(r);
                // Tested before the reserve, so a count above 100000 never leads to an allocation
                // of that size.
                if (n > MAX_LIST_COUNT) return Marshal::STREAM_DAMAGED;
                items.reserve(n);
                for (uint32_t i = 0; i < n; ++i) {
                    // Owned from the start: when its deserialize fails, the early return frees
                    // this entry and those read before it.
                    std::unique_ptr<T> item(new T());
                    Marshal::StreamOpStatus inner = item->deserialize(r);
                    if (inner != Marshal::STREAM_OK) return inner;
                    items.push_back(std::move(item));
                }
                return Marshal::STREAM_OK;
            });
        // After the swap the old entries sit in the local vector and are deleted on return, so
        // references from an earlier get() do not outlive a successful read.
        if (st == Marshal::STREAM_OK) _items.swap(items);
        return st;
    }

    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override {
        f.writeUnsigned("count", _items.size());
        for (const auto& item : _items) {
            f.openLevel("entry");
            item->dump(f, flags);
            f.closeLevel();
        }
    }

    // Compares the entries themselves, not their pointers, and in order: lists holding A, B and B,
    // A differ. The size test first keeps the index valid for both.
    bool operator==(const LimitEntryList& o) const {
        if (_items.size() != o._items.size()) return false;
        for (size_t i = 0; i < _items.size(); ++i)
            if (!(*_items[i] == *o._items[i])) return false;
        return true;
    }

protected:
    // Takes ownership; null is ignored.
    void adopt(T* item) {
        // The pointer must come from new and have no other owner, as the list will delete it.
        // Dropping null here lets the other methods dereference entries without a test.
        if (item) _items.emplace_back(item);
    }

private:
    std::vector<std::unique_ptr<T>> _items;
};

}  // namespace Tarsel
