#pragma once
// Which results of a project a summary listing gives, and in what order.
// A client sends the filter marshalled; docs/formats.md gives its bytes.
// Every criterion left at its default lets every result through, so a
// default-constructed filter selects everything.
#include <cstdint>
#include <string>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace Tarsel {
class ResultSummary;
}

namespace PSS {

// What a summary listing is ordered by. Ties are broken by result name.
enum ResultSortField : unsigned {
    SORT_BY_NAME = 0,    // result name, byte order
    SORT_BY_DATE = 1,    // the result's time
    SORT_BY_TYPE = 2,    // result type (copper before fiber)
    SORT_BY_STATUS = 3,  // overall verdict (Tarsel::TestVerdict value)
    SORT_BY_SIZE = 4,    // the result file's size
};

enum SortOrder : unsigned {
    SORT_ASCENDING = 0,
    SORT_DESCENDING = 1,
};

bool isValidSortField(unsigned field);
bool isValidSortOrder(unsigned order);

class ResultFilter : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00940001;
    static constexpr uint8_t CLASS_VERSION = 1;

    // Result kinds let through: 0 any, else a Tarsel::ResultType (1 copper, 2 fiber).
    enum { TYPE_ANY = 0 };
    // The uploaded mark.
    enum UploadedFilter : uint32_t { UPLOADED_ANY = 0, UPLOADED_NOT = 1, UPLOADED_ONLY = 2 };
    // Overall verdicts let through: bit (1 << verdict) for Tarsel::TestVerdict 1 to 4; 0 any.
    static constexpr uint32_t STATUS_MASK_ALL = 0x1E;
    // Longest name fragment a filter takes (a result name is shorter).
    static constexpr uint32_t MAX_NAME_FRAGMENT = 255;

    ResultFilter() = default;

    uint32_t getResultType() const { return _resultType; }
    void setResultType(uint32_t t) { _resultType = t; }
    uint32_t getUploaded() const { return _uploaded; }
    void setUploaded(uint32_t u) { _uploaded = u; }
    // A byte-exact fragment of the result name; empty: any name.
    const std::string& getNameContains() const { return _nameContains; }
    void setNameContains(const std::string& s) { _nameContains = s; }
    // Results dated from `from` to `to`, both included (seconds since 1970).
    bool hasDateRange() const { return _useDateRange; }
    int64_t getDateFrom() const { return _dateFrom; }
    int64_t getDateTo() const { return _dateTo; }
    void setDateRange(int64_t from, int64_t to);
    void clearDateRange();
    uint32_t getStatusMask() const { return _statusMask; }
    void setStatusMask(uint32_t m) { _statusMask = m; }

    // True when the criteria are consistent: a known type and uploaded
    // choice, a date range that does not end before it starts, only known
    // verdict bits, a name fragment of at most MAX_NAME_FRAGMENT bytes
    // without NUL.
    bool validate() const;

    // Whether a result with these values passes (the filter being valid).
    bool matches(unsigned resultType, bool uploaded, const std::string& name, int64_t date,
                 unsigned status) const;
    bool matches(const Tarsel::ResultSummary& summary) const;

    bool operator==(const ResultFilter& o) const;
    bool operator!=(const ResultFilter& o) const { return !(*this == o); }

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    // On failure the filter is left as it was.
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    uint32_t _resultType = TYPE_ANY;
    uint32_t _uploaded = UPLOADED_ANY;
    std::string _nameContains;
    bool _useDateRange = false;
    int64_t _dateFrom = 0;
    int64_t _dateTo = 0;
    uint32_t _statusMask = 0;
};

}  // namespace PSS
