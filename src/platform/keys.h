#pragma once
// Translation of Qt key events into what the form's key handlers take: a
// key-down with the Windows virtual-key code and the modifier set, then for
// character keys a key-press with the typed character as one Windows-1252 byte.
#include <QString>
#include "platform/platform_export.h"

class QKeyEvent;

namespace platform {

enum ShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using ShiftState = unsigned;

namespace vk {
inline constexpr quint16 Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18,
                         Capital = 20, Escape = 27, Space = 32, F1 = 112, F2 = 113, F3 = 114,
                         F4 = 115, F9 = 120, F12 = 123, OemMinus = 189;
}

struct KeyDown {
    quint16 key = 0;   // 0: no virtual-key code for this event
    ShiftState shift = 0;
};

ZEBPLATFORM_API KeyDown translateKeyDown(const QKeyEvent &event);
// The typed character as a Windows-1252 byte; 0 when the event types none
// (or a character Windows-1252 cannot hold). Backspace gives 8.
ZEBPLATFORM_API char translateKeyPress(const QKeyEvent &event);

// Windows-1252 <-> Unicode for single characters and texts.
ZEBPLATFORM_API QChar fromCp1252(char c);
ZEBPLATFORM_API char toCp1252(QChar c); // 0 when not representable
ZEBPLATFORM_API QString fromCp1252(const QByteArray &bytes);
ZEBPLATFORM_API QByteArray toCp1252(const QString &text, char replacement = '?');

} // namespace platform
