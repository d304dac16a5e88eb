#pragma once
// A copy of the trace buffer's channels (name and setting of each, in the
// buffer's order), marshalled for a client. docs/formats.md gives its bytes.
#include <cstdint>
#include <vector>

#include "marshal/Marshal.h"
#include "trace/TraceBuffer.h"

class ChannelTable : public Marshal::ISerializable, public Dump::IDumpable {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00950001;
    static constexpr uint8_t CLASS_VERSION = 1;
    // More channels than a trace buffer has are never read.
    static constexpr uint32_t MAX_CHANNELS = 256;

    typedef TraceBuffer::Channel Channel;

    ChannelTable() = default;
    // The channels of the buffer, copied.
    static ChannelTable of(const TraceBuffer& buffer);

    void add(const Channel& c) { _channels.push_back(c); }
    const std::vector<Channel>& channels() const { return _channels; }

    bool operator==(const ChannelTable& o) const;

    Marshal::StreamOpStatus serialize(Marshal::IObjectWriter& writer) override;
    Marshal::StreamOpStatus deserialize(Marshal::IObjectReader& reader) override;
    void dump(Dump::IFormatter& f, Dump::DumpFlags& flags) const override;

private:
    std::vector<Channel> _channels;
};
