#pragma once
// A data packet as JSON, for people and installers:
//   {"fields":[{"name":"CDPAIS","type":"string","size":4,"required":false},...],
//    "rows":[["0055","Brasil"],...]}
// Values: text, number, true/false, ISO date-time text, or null.
#include "platform/packet.h"

#include <QByteArray>

namespace packetjson {

// One field description per line of "fields" and one row per line of "rows".
QByteArray toJson(const platform::PacketContent &content);

// Strict: a wrong shape or a value that does not fit its field throws
// platform::DataSetError naming the place.
platform::PacketContent fromJson(const QByteArray &json);

} // namespace packetjson
