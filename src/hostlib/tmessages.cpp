/*
 * Reads a UTF-8 text file into a list of lines and answers a key with the text after the bar on
 * its line. Lookups scan the lines in file order, with no index.
 */
#include "hostlib/tmessages.h"

#include "platform/exceptions.h"

#include <QFile>

namespace hostlib {

void TMessages::loadFromFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw platform::FileError(QStringLiteral("Não foi possível ler %1: %2").arg(path, f.errorString()));
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line break ends the last line
    for (QString &l : lines) {
        if (l.endsWith(u'\r'))
            l.chop(1);
    }
    Lines = std::move(lines);
}

QString TMessages::Msg(const QString &key) const
{
    // The first bar must stand right where the key ends: for "AB|x" it is at 2, so key "A" (size
    // 1) does not match. A line without a bar gives -1, which no size equals.
    for (const QString &line : Lines) {
        const qsizetype bar = line.indexOf(u'|');
        if (bar == key.size() && line.startsWith(key))
            return line.mid(bar + 1);
    }
    return {};
}

} // namespace hostlib
