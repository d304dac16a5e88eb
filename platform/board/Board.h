#pragma once
// Board and time helpers, with host defaults: the main board's hardware
// configuration, the system's time strings, the OTDR launch compensation.
#include <cstdint>
#include <ctime>
#include <string>

#include "model/FiberRef.h"

namespace ArmUtils {
// The main board's hardware configuration. On a host it is the decimal
// number in the file "/etc/mainboard-hwconfig" below the storage root, read
// on every call; 0 when that file is missing or holds no number.
int getMainBoardHardwareConfig();
}  // namespace ArmUtils

namespace SysinfoUser {
// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string toSysinfoTime(time_t t);
// The inverse of toSysinfoTime, to the second; `otherwise` for a null text,
// one in any other form, or a time outside 32 bits.
int32_t fromSysinfoTime(const char* text, int32_t otherwise);
}  // namespace SysinfoUser

namespace FibDbus {
// The OTDR launch compensation: per wavelength the launch fiber's length.
class OtdrLaunchComp : public Tarsel::WavelengthValues {
public:
    static constexpr uint32_t SERIAL_TYPE_ID = 0x00930309;
    OtdrLaunchComp() : WavelengthValues(SERIAL_TYPE_ID) {}
};
}  // namespace FibDbus
