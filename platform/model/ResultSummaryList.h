#pragma once
// A page of result summaries, as a listing answers it: the summaries in the
// order asked, and how many results passed the filter before paging.
#include <cstdint>
#include <vector>

#include "marshal/Marshal.h"
#include "model/ResultSummary.h"
#include "trace/Dump.h"

namespace Tarsel {

class ResultSummaryList : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = SERIAL_RESULT_SUMMARY_LIST;
    static constexpr uint8_t CLASS_VERSION = 1;

    ResultSummaryList() = default;

    void add(const ResultSummary& summary) { _items.push_back(summary); }
    // A new default summary at the end, to be filled in place.
    ResultSummary& addNew() {
        _items.emplace_back();
        return _items.back();
    }
    void clear();
    unsigned getCount() const { return static_cast<unsigned>(_items.size()); }
    bool empty() const { return _items.empty(); }
    // index < getCount().
    const ResultSummary& get(unsigned index) const;
    const std::vector<ResultSummary>& items() const { return _items; }

    // Results that passed the filter, the skipped and the left-out ones included.
    unsigned getTotalCount() const { return _totalCount; }
    void setTotalCount(unsigned n) { _totalCount = n; }

    bool operator==(const ResultSummaryList& o) const {
        return _totalCount == o._totalCount && _items == o._items;
    }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the list is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<ResultSummary> _items;
    unsigned _totalCount = 0;
};

}  // namespace Tarsel
