#pragma once
// The web postal-code fetch: a download process writes the service's answer
// into a temporary response file, which is read, converted and loaded as a
// document. No state is kept between fetches; everything runs on the
// calling thread, which blocks until the download ends or the deadline.
#include <QString>
#include <QStringList>
#include <memory>

class QDomDocument;
class QTime;

class CepWebFetch {
public:
    struct Settings {
        QString program = QStringLiteral("curl"); // the downloader, curl's arguments
        QString baseUrl = QStringLiteral("https://viacep.com.br");
        int timeoutMs = 1000;
        QString folder; // where the temporary files go, when it can be written

        // "Zeb00400/CepDownloader", "Zeb00400/CepServiceUrl" and
        // "Zeb00400/CepTimeoutMs" of the host settings; the host folder.
        static Settings fromHost();
    };

    explicit CepWebFetch(Settings settings);

    // The answer for eight CEP digits, or nullptr: no answer by the deadline,
    // a failed download, an empty, oversized, malformed or error answer, or
    // a base address that is no http or https URL. Never throws. Both
    // temporary files are gone when it returns.
    std::unique_ptr<QDomDocument> fetch(const QString &cep) const;

    // base + "/ws/" + cep + "/xml/"; empty for a CEP that is not eight
    // digits or a base that is not an http or https URL with a host.
    static QString requestUrl(const QString &baseUrl, const QString &cep);
    // The downloader's argument list; each value is one argument.
    static QStringList downloaderArguments(const QString &url, const QString &responseFile, int timeoutMs);
    // The preferred folder when a file can be created in it, else the
    // system's temporary folder.
    static QString writableFolder(const QString &preferred);
    // "hh_mm_ss.txt" for the time of day.
    static QString responseFileName(const QTime &time);

private:
    std::unique_ptr<QDomDocument> download(const QString &url, const QString &responseFile,
                                           const QString &conversionFile) const;
    Settings m_settings;
};
