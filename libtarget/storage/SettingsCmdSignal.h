/*
 * Gives the settings commands one place to send from: static functions that each get their D-Bus
 * connection from the caller, so no object is needed and no connection is kept here. A response
 * takes the reqID of its request and a result code; a get response adds its payload, either raw
 * bytes with their size or a pointer to a model object or list. The notifications and sendEvent
 * take no reqID, so a listener cannot tie them to a request.
 */
#pragma once
// The signals of "/SettingsManager": the responses of its methods, three
// notifications and the warning event "WarnErr" (1: product settings
// restored from their reference; 2: unreadable shared settings overwritten
// with the client's; 3: the shared settings merged from a newer reference
// could not be written).
#include <dbus/dbus.h>

#include <list>
#include <string>

#include "model/FiberRef.h"
#include "model/RegInfo.h"
#include "model/Settings.h"

namespace FibDbus {
// A forward declaration is enough because GetLaunchCompResp only takes a pointer to it; code that
// looks inside the object needs its full header.
class OtdrLaunchComp;
}

namespace PSS {

class SettingsCmdSignal {
public:
    static const char* className;  // "SettingsCmdSignal"
    static const unsigned CHAN = 16;

    static void GetSettingsResp(DBusConnection* conn, unsigned reqID, unsigned code, unsigned type,
                                const unsigned char* bytes, unsigned size);
    static void StoreSettingsResp(DBusConnection* conn, unsigned reqID, unsigned code);
    // The answer of Init, Pull and Put ("SharedSettingsStatusResponse"); the
    // method names which one.
    static void SharedSettingsStatusResp(DBusConnection* conn, const char* method, unsigned reqID,
                                         unsigned code);
    static void StoreOtdrLaunchCompResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void GetLaunchCompResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                  const FibDbus::OtdrLaunchComp* obj);
    static void StoreLossLengthRefResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void GetLossLengthRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                     const Tarsel::FiberLossLengthRef* obj);
    static void StorePowMeterRefResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void GetPowMeterRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                   const Tarsel::FiberPowerMap* obj);
    static void StoreCopperSetRefResp(DBusConnection* conn, unsigned reqID, unsigned code);
    // size counts the bytes passed here, while origSize is the separate number kept in its own
    // column by SetRefDB. Nothing in SetRefDB compares the two, so origSize must not be used as
    // the length of bytes.
    static void GetCopperSetRefResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                    const unsigned char* bytes, unsigned size, unsigned origSize);
    static void StoreDevInfoResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void StoreQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void StoreMainFrameQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code);
    static void GetMainFrameQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code,
                                        const unsigned char* bytes, unsigned size);
    static void GetQelInfoResp(DBusConnection* conn, unsigned reqID, unsigned code,
                               const Tarsel::QelInfoList* list);
    static void GetDevInfoResp(DBusConnection* conn, unsigned reqID, unsigned code,
                               const Tarsel::DevInfoList* list);
    static void RemoveRegInfoResp(DBusConnection* conn, unsigned reqID, unsigned code);

    // The one payload passed through a pointer to non-const: the caller has to hand over an object
    // that may be written to.
    static void SharedSettingsChangedSignal(DBusConnection* conn,
                                            Tarsel::InstrumentSettings* settings);
    static void ModifiedQelInfoCacheSignal(DBusConnection* conn);
    static void ModifiedMainframeQelInfoSignal(DBusConnection* conn);
    static void sendEvent(DBusConnection* conn, unsigned code);
    static void traceSignal(const char* member);
};

}  // namespace PSS
