#pragma once
// A small HTTP server on 127.0.0.1 for the postal-code tests. It runs in its
// own thread, so it answers while the UI thread is blocked waiting for the
// download. Every request gets the chosen answer after the chosen delay.
#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <memory>

class QThread;

class CepTestServer {
public:
    CepTestServer();
    ~CepTestServer();

    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // The body served from now on, after delayMs.
    void setAnswer(const QByteArray &body, int delayMs = 0);
    int requestCount() const { return m_requests.load(); }
    QStringList paths() const;
    void reset();

    // A service answer of the usual form.
    static QByteArray xmlAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                const QString &logradouro, const QString &cep = QStringLiteral("01311-000"));

private:
    void serve();

    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QByteArray m_body;
    int m_delayMs = 0;
    QStringList m_paths;
};
