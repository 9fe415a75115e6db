// What address/ adds to TfrmEndEntrega: code resolution and the lookups
// (codelookup.cpp), the key commands (keycommands.cpp), Confirm (confirm.cpp)
// and the consumer's registered address (consumeraddress.cpp).
// Part of the class body: shell/frmendentrega.h includes it there, and
// nothing else may.
    bool resolveCodigo(int tag);
    void blbPesqPaisClick(QObject *Sender);
    void blbPesqEstadoClick(QObject *Sender);
    void blbMunicipioClick(QObject *Sender);
    void blbBairroClick(QObject *Sender);
    void FormKeyDown(QObject *Sender, quint16 &Key, platform::ShiftState Shift);
    void sbtEnterClick(QObject *Sender);
    void sbtConfirmarClick(QObject *Sender);
    void sbtEndConsClick(QObject *Sender);
    // Defines the persistent fields of the working and result datasets.
    void defineAddressDataSets();
