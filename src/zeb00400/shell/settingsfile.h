#pragma once
// The screen's settings file ("PARAMETROSQEL.CDS" in the host folder): the
// colours handed to the lookup dialogs, the fiscal-printer flag and the schema
// identifier. Shared by the form and the settings fuzzer.
#include <QString>
#include <array>

namespace platform {
class ClientDataSet;
}

struct ScreenSettings {
    std::array<int, 6> incor{}; // INCOR1 to INCOR6
    bool utilizaImpFis = false; // UTILIZAIMPFIS
    QString idEsquema;          // IDESQUEMA
};

// Loads the file at `path` into `cds`, makes it active on its first row and
// reads the eight fields into `out`. False, with `cds` and `out` untouched,
// when there is no file; a file that cannot be read or lacks one of the
// fields throws, leaving `out` untouched.
bool readScreenSettings(platform::ClientDataSet &cds, const QString &path, ScreenSettings &out);
