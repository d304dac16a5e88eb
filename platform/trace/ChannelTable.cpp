/*
 * Copies the trace buffer's channels into a plain list that can be marshalled, compared and
 * dumped. The record holds a count followed by a name and a setting for each channel. Reading
 * checks the count before reserving memory and replaces the list only when the whole record was
 * good.
 */
#include "trace/ChannelTable.h"

#include "marshal/Record.h"

namespace {
// A channel takes at least its name's count (4 bytes) and its setting.
const uint32_t MIN_CHANNEL_BYTES = 8;
}  // namespace

ChannelTable ChannelTable::of(const TraceBuffer& buffer) {
    ChannelTable t;
    for (const Channel& c : buffer.channels()) t.add(c);
    return t;
}

// Order counts: the same channels in another sequence make the tables unequal.
bool ChannelTable::operator==(const ChannelTable& o) const {
    if (_channels.size() != o._channels.size()) return false;
    for (size_t i = 0; i < _channels.size(); ++i) {
        if (_channels[i].name != o._channels[i].name ||
            _channels[i].setting != o._channels[i].setting)
            return false;
    }
    return true;
}

Marshal::StreamOpStatus ChannelTable::serialize(Marshal::IObjectWriter& writer) {
    return Marshal::record::write(writer, CLASS_VERSION, SERIAL_TYPE_ID,
                                  [this](Marshal::IObjectWriter& w) {
                                      // The count comes first because the reader needs it to know
                                      // how many pairs follow.
                                      w.writeU32(uint32_t(_channels.size()));
                                      for (const Channel& c : _channels) {
                                          w.writeString(c.name);
                                          w.writeU32(c.setting);
                                      }
                                      return Marshal::STREAM_OK;
                                  });
}

Marshal::StreamOpStatus ChannelTable::deserialize(Marshal::IObjectReader& reader) {
    // Filled apart from _channels, so a failed read keeps the old list.
    std::vector<Channel> read;
    Marshal::StreamOpStatus st =
        Marshal::record::read(reader, CLASS_VERSION, SERIAL_TYPE_ID, [&read](Marshal::IObjectReader& r) {
            uint32_t count = 0;
            // Passes the least size a channel can have, which lets the count be judged against the
            // data: 10 channels need at least 80 bytes.
            if (!Marshal::readCount(r, count, MIN_CHANNEL_BYTES)) return Marshal::record::failed(r);
            // Comes before reserve, so a damaged count cannot ask for a huge allocation; 256
            // passes, 257 is damaged.
            if (count > MAX_CHANNELS) return Marshal::STREAM_DAMAGED;
            read.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                Channel c;
                if (!r.readString(c.name) || !r.readU32(c.setting)) return Marshal::record::failed(r);
                read.push_back(c);
            }
            return Marshal::STREAM_OK;
        });
    // The swap takes over the new list without copying; the old one is freed with the local.
    if (st == Marshal::STREAM_OK) _channels.swap(read);
    return st;
}

void ChannelTable::dump(Dump::IFormatter& f, Dump::DumpFlags&) const {
    f.writeUnsigned("count", _channels.size());
    // Each channel's name serves as the label of its setting.
    for (const Channel& c : _channels) f.writeUnsigned(c.name.c_str(), c.setting);
}
