#pragma once
// A small HTTP server on 127.0.0.1 for the postal-code tests and benchmark.
// It runs its own event loop in its own thread, serves any number of
// connections at once, and gives every request the chosen answer after the
// chosen delay: a status, a body (on a kept connection, as the services
// do), a redirect, an endless or unannounced body, or no answer at all.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <memory>

class QThread;

class CepTestServer {
public:
    enum class Body {
        Whole,     // with Content-Length
        Unsized,   // no Content-Length, and the connection stays open after it
        Endless,   // the body repeated until the client goes
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        int delayMs = 0; // negative: never answers
        Body kind = Body::Whole;
        QByteArray contentType = "application/xml; charset=utf-8";
        QByteArray location; // a Location header, for redirects
        QByteArray retryAfter; // a Retry-After header, for 429 and 503
    };

    static Answer reply(int status, const QByteArray &body, int delayMs = 0, Body kind = Body::Whole);

    CepTestServer();
    ~CepTestServer();

    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // The answer served from now on.
    void setAnswer(const Answer &answer);
    // A 200 answer with that body after delayMs.
    void setAnswer(const QByteArray &body, int delayMs = 0);
    // The answer to the next request only, before the standing one: a
    // sequence that does not depend on when a request arrives.
    void queueAnswer(const Answer &answer);
    int requestCount() const { return m_requests.load(); }
    QStringList paths() const;
    // The User-Agent of each request, in order.
    QByteArrayList userAgents() const;
    void reset();

    // Answers of the usual forms of the two kinds of service.
    static QByteArray xmlAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                const QString &logradouro, const QString &cep = QStringLiteral("01311-000"));
    static QByteArray jsonAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                 const QString &logradouro, const QString &cep = QStringLiteral("01311000"));
    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();

private:
    void serve();
    // Records the request and takes its answer, at once.
    Answer record(const QByteArray &request);

    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    std::atomic<int> m_requests{0};
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    Answer m_answer;
    QList<Answer> m_queued;
    QStringList m_paths;
    QByteArrayList m_userAgents;
};
