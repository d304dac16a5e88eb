#pragma once
// The storage status a client asks for: how full the user partition is, what
// the stored results and the label files take, whether a write would still
// be allowed, and the versions of the installed limit and cable packages.
// docs/formats.md gives its bytes.
#include <cstdint>
#include <string>

#include "marshal/Marshal.h"
#include "trace/Dump.h"

namespace PSS {

class StorageStatus : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00940002;
    static constexpr uint8_t CLASS_VERSION = 1;

    StorageStatus() = default;
    StorageStatus(long long capacity, long long used, long long resultBytes, int resultCount,
                  long long labelBytes, int labelCount, bool spaceAvailable,
                  std::string limitVersion, std::string cableVersion,
                  std::string limitFullVersion, std::string cableFullVersion);

    long long getCapacity() const { return _capacity; }
    long long getUsed() const { return _used; }
    long long getResultBytes() const { return _resultBytes; }
    int getResultCount() const { return _resultCount; }
    long long getLabelBytes() const { return _labelBytes; }
    int getLabelCount() const { return _labelCount; }
    bool isSpaceAvailable() const { return _spaceAvailable; }
    const std::string& getLimitVersion() const { return _limitVersion; }
    const std::string& getCableVersion() const { return _cableVersion; }
    const std::string& getLimitFullVersion() const { return _limitFullVersion; }
    const std::string& getCableFullVersion() const { return _cableFullVersion; }

    bool operator==(const StorageStatus& o) const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    int64_t _capacity = 0;
    int64_t _used = 0;
    int64_t _resultBytes = 0;
    int32_t _resultCount = 0;
    int64_t _labelBytes = 0;
    int32_t _labelCount = 0;
    bool _spaceAvailable = false;
    std::string _limitVersion;
    std::string _cableVersion;
    std::string _limitFullVersion;
    std::string _cableFullVersion;
};

}  // namespace PSS
