#pragma once
// A data packet as JSON, for people, installers and hosts without a CBOR
// reader:
//   {"fields":[{"name":"CDPAIS","type":"string","size":4,"required":false},...],
//    "rows":[["0055","Brasil"],...]}
// Values: text, number, true/false, ISO date-time text, or null.
#include "platform/packet.h"

#include <QByteArray>
#include <QStringView>
#include "platform/platform_export.h"

namespace platform {

// One field description per line of "fields" and one row per line of "rows".
ZEBPLATFORM_API QByteArray packetToJson(const PacketContent &content);

// Strict: a wrong shape or a value that does not fit its field throws
// platform::DataSetError naming the place.
ZEBPLATFORM_API PacketContent packetFromJson(const QByteArray &json);

// A JSON string (quotes included) appended as QJsonDocument writes it
// compact, UTF-8; for a small fixed object written without building one.
ZEBPLATFORM_API void appendJsonString(QByteArray &out, QStringView text);

} // namespace platform
