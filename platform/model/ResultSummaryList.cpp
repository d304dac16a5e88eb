/*
 * Carries a page of result summaries together with a total count through serialization and
 * dumping. The total is stored separately and is not checked against the number of items, so a
 * page of 20 can report 500.
 */
#include "model/ResultSummaryList.h"

#include "model/ResultRecord.h"
#include "trace/Logger.h"

namespace Tarsel {

void ResultSummaryList::clear() {
    _items.clear();
    _totalCount = 0;
}

const ResultSummary& ResultSummaryList::get(unsigned index) const {
    TARSEL_ASSERT(index < _items.size());
    // The reference points into the vector; adding to or clearing the list can invalidate it.
    return _items[index];
}

Marshal::StreamOpStatus ResultSummaryList::serialize(Marshal::IObjectWriter& writer) {
    return rec::write(writer, CLASS_VERSION, SERIAL_TYPE_ID, [this](Marshal::IObjectWriter& w) {
        w.writeU32(_totalCount);
        w.writeU32(static_cast<uint32_t>(_items.size()));
        for (ResultSummary& s : _items) {
            Marshal::StreamOpStatus st = s.serialize(w);
            if (st != Marshal::STREAM_OK) return st;
        }
        return Marshal::STREAM_OK;
    });
}

Marshal::StreamOpStatus ResultSummaryList::deserialize(Marshal::IObjectReader& reader) {
    std::vector<ResultSummary> items;
    uint32_t total = 0;
    Marshal::StreamOpStatus st =
        rec::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&](Marshal::IObjectReader& r) {
            uint32_t n = 0;
            // reserve below allocates for n summaries at once, so the count has to pass readCount
            // first.
            if (!r.readU32(total) || !Marshal::readCount(r, n, Marshal::Header::SIZE))
                return rec::failed(r);
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                ResultSummary s;
                Marshal::StreamOpStatus inner = s.deserialize(r);
                if (inner != Marshal::STREAM_OK) return inner;
                items.push_back(s);
            }
            return Marshal::STREAM_OK;
        });
    // Items and total change together, after the whole record has been read; an error in the last
    // summary still leaves the old list.
    if (st == Marshal::STREAM_OK) {
        _items.swap(items);
        _totalCount = total;
    }
    return st;
}

void ResultSummaryList::dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const {
    f.writeUnsigned("totalCount", _totalCount);
    f.writeUnsigned("count", _items.size());
    for (const ResultSummary& s : _items) {
        f.openLevel("summary");
        s.dump(f, flags);
        f.closeLevel();
    }
}

}  // namespace Tarsel
