// What postalcode/ adds to TfrmEndEntrega: the CEP lookup, from the CEP table,
// then the answer cache and the web services, and the status line
// (buscaenderecocep.cpp).
// Part of the class body: shell/frmendentrega.h includes it there, and
// nothing else may.
    void BuscaEnderecoCEP();
    // The answer for 8 CEP digits: from the answer cache, else from the web
    // services. Never throws.
    cep::Lookup BuscaRespostaCEP(const QString &cepDigits);
    // Where every lookup ends: the status line.
    void cepLookupDone(const cep::Lookup &lookup);
