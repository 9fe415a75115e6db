// What textentry/ adds to TfrmEndEntrega: posting into the active field, the
// on-screen keyboard and the physical key-press (textentry.cpp).
// Part of the class body: shell/frmendentrega.h includes it there, and
// nothing else may.
    void postaTexto(int inTag, const QString &stNumAdd, bool boBckSpc);
    // Table-driven handler of every character key (digits, letters, ç,
    // space, punctuation, "@", "_"): posts the key's character.
    void sbtCharClick(QObject *Sender);
    void sbt_Click(QObject *Sender);
    void spdBackSpaceClick(QObject *Sender);
    void sbtLimparClick(QObject *Sender);
    void sbtShiftClick(QObject *Sender);
    void sbtCapsLockClick(QObject *Sender);
    void sbtOutrosClick(QObject *Sender);
    // Key is the typed character, one Windows-1252 byte.
    void FormKeyPress(QObject *Sender, char &Key);
    // Builds the character keys on panTeclado (called by the constructor).
    void buildKeyboard();
