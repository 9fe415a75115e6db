#include "cepserver.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Called in the server's thread, the one its socket belongs to. The headers are the same for the
// three kinds except for Content-Length and Connection, which tell the client where the body ends.
void respond(QTcpSocket *socket, const CepTestServer::Answer &a)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    if (!a.location.isEmpty())
        head += "Location: " + a.location + "\r\n";
    if (!a.retryAfter.isEmpty())
        head += "Retry-After: " + a.retryAfter + "\r\n";
    // The size is in bytes, as the header needs: a body of "São" counts 4. On a kept connection
    // the client has no other sign of where this answer ends.
    if (a.kind == CepTestServer::Body::Whole)
        head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    // A whole answer keeps the connection for the next request, as the
    // services do; the others end it or never end.
    head += a.kind == CepTestServer::Body::Whole ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head);
    if (a.kind == CepTestServer::Body::Whole) {
        socket->write(a.body);
        return;
    }
    if (a.kind == CepTestServer::Body::Unsized) {
        socket->write(a.body); // and the connection stays open
        return;
    }
    // Another piece whenever the last one has gone, until the client leaves.
    const QByteArray piece = a.body.isEmpty() ? QByteArray(1024, 'x') : a.body;
    // The first piece has to be written here, since bytesWritten comes only after something was
    // sent. The next one waits for an empty buffer, so memory use does not grow however long the
    // client stays.
    socket->write(piece);
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, piece] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(piece);
    });
}

} // namespace

CepTestServer::Answer CepTestServer::reply(int status, const QByteArray &body, int delayMs, Body kind)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.delayMs = delayMs;
    a.kind = kind;
    return a;
}

CepTestServer::CepTestServer()
{
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->start();
    // Waits for serve() to listen. Without this m_port could still be 0 when baseUrl() builds an
    // address, and the plain field would be read while the other thread writes it.
    m_ready.acquire();
}

CepTestServer::~CepTestServer()
{
    // quit() ends the event loop inside serve(), which then returns. The wait must come before the
    // members go, because serve() and its handlers use them through this.
    m_thread->quit();
    m_thread->wait();
}

QString CepTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void CepTestServer::setAnswer(const Answer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}

void CepTestServer::setAnswer(const QByteArray &body, int delayMs)
{
    setAnswer(reply(200, body, delayMs));
}

void CepTestServer::queueAnswer(const Answer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_queued.append(answer);
}

// From "GET /ws/01311000/xml/ HTTP/1.1" it keeps "/ws/01311000/xml/". A request line without a
// second word gives an empty path. The text is searched before the lock is taken.
CepTestServer::Answer CepTestServer::record(const QByteArray &request)
{
    QByteArray agent;
    // 11 is the length of "user-agent:". trimmed() also drops the carriage return that splitting
    // at the line feed leaves behind.
    for (const QByteArray &line : request.split('\n'))
        if (line.toLower().startsWith("user-agent:"))
            agent = line.mid(11).trimmed();
    QMutexLocker lock(&m_mutex);
    m_paths << QString::fromLatin1(request.split('\n').value(0).split(' ').value(1));
    m_userAgents << agent;
    ++m_requests;
    // Taken as a copy, so a later setAnswer() does not change a request that is already waiting
    // out its delay.
    return m_queued.isEmpty() ? m_answer : m_queued.takeFirst();
}

QByteArrayList CepTestServer::userAgents() const
{
    QMutexLocker lock(&m_mutex);
    return m_userAgents;
}

QStringList CepTestServer::paths() const
{
    QMutexLocker lock(&m_mutex);
    return m_paths;
}

// The standing answer survives a reset; a caller that wants another one sets it afterwards.
void CepTestServer::reset()
{
    QMutexLocker lock(&m_mutex);
    m_paths.clear();
    m_userAgents.clear();
    m_queued.clear();
    m_requests = 0;
}

QByteArray CepTestServer::xmlAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                    const QString &logradouro, const QString &cep)
{
    // The five values go in with a single arg() call, so a "%1" inside a street would not be taken
    // for a placeholder.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <cep>%1</cep>\n"
                          "  <logradouro>%2</logradouro>\n  <complemento></complemento>\n  <unidade></unidade>\n"
                          "  <bairro>%3</bairro>\n  <localidade>%4</localidade>\n  <uf>%5</uf>\n"
                          "  <estado></estado>\n  <regiao></regiao>\n  <ibge></ibge>\n  <gia></gia>\n"
                          "  <ddd></ddd>\n  <siafi></siafi>\n</xmlcep>")
        .arg(cep, logradouro, bairro, localidade, uf)
        .toUtf8();
}

QByteArray CepTestServer::jsonAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                     const QString &logradouro, const QString &cep)
{
    return QJsonDocument(QJsonObject{{"cep", cep},
                                     {"state", uf},
                                     {"city", localidade},
                                     {"neighborhood", bairro},
                                     {"street", logradouro},
                                     {"service", "open-cep"}})
        .toJson(QJsonDocument::Compact);
}

quint16 CepTestServer::closedPort()
{
    // Bound but never listening, for the whole run: a connection to it is
    // refused, and no server of a test running beside this one can take
    // the port, as it could a port merely found free.
    static QTcpSocket *const socket = [] {
        auto *s = new QTcpSocket; // kept, and held here, until the process ends
        // Port 0 lets the system choose a free one. The static is set up once, so later calls
        // return the same port.
        s->bind(QHostAddress::LocalHost, 0);
        return s;
    }();
    return socket->localPort();
}

void CepTestServer::serve()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();

    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        // One newConnection signal can stand for several waiting connections, so the loop takes
        // them until none is left.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Shared by the two handlers below and kept between readyRead signals, because TCP may
            // deliver the head of a request in pieces.
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                if (request->contains("\r\n\r\n"))
                    return; // answered or waiting already
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n"))
                    return;
                // Noted on arrival and before the delay, so the count includes requests that are
                // answered late or never.
                const Answer a = record(*request);
                if (a.delayMs < 0)
                    return; // never answers
                QPointer<QTcpSocket> guarded(socket);
                // To the millisecond: a benchmark's floor is this delay.
                QTimer::singleShot(a.delayMs, Qt::PreciseTimer, socket, [guarded, a, request] {
                    request->clear(); // ready for the next request
                    if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
                        respond(guarded, a);
                });
            });
        }
    });
    // Released only after listen(). A client that connects before the loop below runs waits in the
    // system's queue and is served then.
    m_ready.release();
    QEventLoop loop;
    loop.exec();
}
