// zebinitemplate FILE: writes the zebhost.ini template of the settings table,
// for the documents' check and the Windows installation.
#include "hostlib/hostsettings.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: zebinitemplate FILE\n", stderr);
        return 2;
    }
    QFile out(QFile::decodeName(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(hostlib::settingsTemplate().toUtf8()) < 0
        || !out.flush()) {
        std::fprintf(stderr, "zebinitemplate: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
