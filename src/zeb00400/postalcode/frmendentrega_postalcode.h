// What postalcode/ adds to TfrmEndEntrega: the CEP lookup, from the CEP table
// and then the web service (buscaenderecocep.cpp).
// Part of the class body: shell/frmendentrega.h includes it there, and
// nothing else may.
    void BuscaEnderecoCEP();
    // The web answer for 8 CEP digits as a loaded document, or nullptr.
    std::unique_ptr<QDomDocument> BuscaRespostaCEP(const QString &cep);
