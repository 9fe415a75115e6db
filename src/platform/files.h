#pragma once
// The files the module and its tools read or replace. Only regular files are
// read or replaced: a folder, a FIFO or a device named like a settings or
// cache file is refused instead of blocking or being clobbered. A replaced
// file is written whole or not at all.
#include <QByteArray>
#include <QString>
#include "platform/platform_export.h"

namespace platform {

// Throws FileError naming the file when it exists and is no regular file.
ZEBPLATFORM_API void requireRegularFile(const QString &path);

// The content of a regular file, at most maxBytes + 1 bytes of it: a longer
// result tells the caller the file is over its limit. A file that cannot be
// opened or read throws FileError naming it.
ZEBPLATFORM_API QByteArray readRegularFile(const QString &path, qint64 maxBytes);

// Replaces the file by bytes through a temporary file beside it. The write
// and the flush are checked before the rename (on a full disk the rename would
// otherwise put a short file in place); on any failure the old file stays as
// it was and FileError names the file. A symbolic link of that name is set
// aside (setAside, "link") and a regular file put in its place: what the link
// points at is never written.
ZEBPLATFORM_API void writeFileWhole(const QString &path, const QByteArray &bytes);

// Renames the file, folder or link of that name itself (a link, never what it
// points at) to "<path>.<tag>-<local time>" beside it. The new name, or an
// empty text when the rename failed.
ZEBPLATFORM_API QString setAside(const QString &path, const QString &tag);

// What a settings check compares: whether the path names anything (a
// dangling link included), its modification time (milliseconds since the
// epoch, UTC) and its size, -1 when there is nothing. One stat and no
// time-zone lookup, for checks made on every call.
struct FileStamp {
    bool exists = false;
    qint64 modifiedMs = 0;
    qint64 size = -1;
    bool operator==(const FileStamp &) const = default;
};
ZEBPLATFORM_API FileStamp fileStamp(const QString &path);

} // namespace platform
