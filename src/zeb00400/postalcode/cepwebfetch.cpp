#include "postalcode/cepwebfetch.h"

#include "hostlib/geral.h"
#include "postalcode/cepanswer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QTime>
#include <QUrl>

namespace {

// Removes the temporary files when the fetch ends, whatever the outcome.
struct FileRemover {
    QStringList paths;
    void removeAll() const
    {
        for (const QString &p : paths)
            QFile::remove(p);
    }
    ~FileRemover() { removeAll(); }
};

int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

CepWebFetch::Settings CepWebFetch::Settings::fromHost()
{
    Settings s;
    const QString program = hostlib::hostSetting(QStringLiteral("Zeb00400/CepDownloader")).trimmed();
    if (!program.isEmpty())
        s.program = program;
    s.baseUrl = hostlib::hostSetting(QStringLiteral("Zeb00400/CepServiceUrl"), s.baseUrl).trimmed();
    bool ok = false;
    const int timeout = hostlib::hostSetting(QStringLiteral("Zeb00400/CepTimeoutMs")).trimmed().toInt(&ok);
    if (ok && timeout > 0)
        s.timeoutMs = timeout;
    s.folder = hostlib::hostFolder();
    return s;
}

CepWebFetch::CepWebFetch(Settings settings) : m_settings(std::move(settings)) {}

QString CepWebFetch::requestUrl(const QString &baseUrl, const QString &cep)
{
    if (!cep::isCepDigits(cep))
        return {};
    QString base = baseUrl.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    return base + QStringLiteral("/ws/") + cep + QStringLiteral("/xml/");
}

QStringList CepWebFetch::downloaderArguments(const QString &url, const QString &responseFile, int timeoutMs)
{
    const int seconds = qMax(1, (qMax(timeoutMs, 0) + 999) / 1000);
    return {QStringLiteral("-s"),
            QStringLiteral("-S"),
            QStringLiteral("--proto"),
            QStringLiteral("=http,https"),
            QStringLiteral("--max-time"),
            QString::number(seconds),
            QStringLiteral("-o"),
            responseFile,
            QStringLiteral("--url"),
            url};
}

QString CepWebFetch::writableFolder(const QString &preferred)
{
    // A probe file rather than permission bits: root passes every permission
    // test, a read-only mount passes none of them correctly.
    if (!preferred.isEmpty() && QFileInfo(preferred).isDir()) {
        QTemporaryFile probe(QDir(preferred).filePath(QStringLiteral("zebprobe_XXXXXX")));
        if (probe.open())
            return preferred;
    }
    return QDir::tempPath();
}

QString CepWebFetch::responseFileName(const QTime &time)
{
    return time.toString(QStringLiteral("hh_mm_ss")) + QStringLiteral(".txt");
}

std::unique_ptr<QDomDocument> CepWebFetch::fetch(const QString &cep) const
{
    try {
        const QString url = requestUrl(m_settings.baseUrl, cep);
        if (url.isEmpty())
            return nullptr;
        const QDir folder(writableFolder(m_settings.folder));
        const QString responseFile = folder.filePath(responseFileName(QTime::currentTime()));
        const QString conversionFile = responseFile + QStringLiteral(".xml");
        FileRemover remover{{responseFile, conversionFile}};
        // A file of the same name is left from an earlier fetch in the same
        // second; this fetch owns the name now.
        remover.removeAll();
        return download(url, responseFile, conversionFile);
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<QDomDocument> CepWebFetch::download(const QString &url, const QString &responseFile,
                                                    const QString &conversionFile) const
{
    const QDeadlineTimer deadline(m_settings.timeoutMs);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(m_settings.program, downloaderArguments(url, responseFile, m_settings.timeoutMs),
                  QIODevice::ReadOnly);
    // waitForFinished blocks without running the event loop, so no key is
    // handled while the download runs.
    const bool finished = process.waitForStarted(remaining(deadline)) && process.waitForFinished(remaining(deadline));
    if (!finished) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        return nullptr;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return nullptr;

    const QFileInfo info(responseFile);
    if (!info.isFile() || info.size() > cep::MaxAnswerBytes)
        return nullptr;
    QFile response(responseFile);
    if (!response.open(QIODevice::ReadOnly))
        return nullptr;
    const QString text = cep::readAnswer(response.read(cep::MaxAnswerBytes + 1));
    response.close();
    if (text.isEmpty())
        return nullptr;

    QFile conversion(conversionFile);
    if (!conversion.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    const QByteArray bytes = cep::conversionFileBytes(cep::convertAnswer(text));
    const bool written = conversion.write(bytes) == bytes.size();
    conversion.close();
    if (!written || !conversion.open(QIODevice::ReadOnly))
        return nullptr;
    return cep::loadAnswer(conversion.readAll());
}
