#pragma once
// The data module: one connection to the host database and the six location
// queries with their providers. Created once per process and kept.
#include "dataservice/cepsharedtable.h"
#include "platform/connection.h"
#include "platform/query.h"

class TrdmEndEntrega {
public:
    TrdmEndEntrega();

    platform::Connection adcEndEntrega;
    platform::Query adqPais, adqEstado, adqMunicipio, adqBairro, adqEndCons, adqInfCEP;
    platform::DataSetProvider dspPais, dspEstado, dspMunicipio, dspBairro, dspEndCons, dspInfCEP;
    // The CEPs of one municipality, for the street search (no export).
    platform::Query adqCepRua;
    // The consumer's own row, for F3 (no export).
    platform::Query adqConsumidor;
    // The chain's answer table on the same connection ([Zeb00400]
    // CepSharedCache); its statements go with the connection.
    dataservice::CepSharedTable cepShared{adcEndEntrega};

    void adcEndEntregaBeforeConnect(platform::Connection &sender);
    // The connection is set to the sample database installed with the
    // program (no connection string in zebhost.ini).
    bool usesSampleDatabase() const;
    void adcEndEntregaAfterConnect(platform::Connection &sender);

    // How often each event ran in this process (the connection is opened once).
    int beforeConnectCount = 0;
    int afterConnectCount = 0;
};

// Empty until the first run of the screen.
extern TrdmEndEntrega *rdmEndEntrega;

// The process's data module, created on first use, with its connection open
// (opened again when it was lost). Throws when it cannot connect.
TrdmEndEntrega &connectDataModule();
